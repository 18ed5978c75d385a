# The Node.js that builds the page and runs the browser tests, chosen by
# scripts/node.sh: the machine's own when Vite accepts its version, else the
# pinned Node.js LTS that it installs (see scripts/node/).
#   QUARN_NODE  the node program
#   QUARN_NPM   the npm command, run with that node first on PATH
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/node.sh
  OUTPUT_VARIABLE quarn_node_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE quarn_node_status)
if(NOT quarn_node_status EQUAL 0 OR NOT EXISTS ${quarn_node_dir}/node)
  message(FATAL_ERROR "No Node.js to build the page with (scripts/node.sh failed): run scripts/bootstrap.sh")
endif()
find_program(NPM_EXECUTABLE npm REQUIRED)
set(QUARN_NODE ${quarn_node_dir}/node)
set(QUARN_NPM ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${quarn_node_dir} ${NPM_EXECUTABLE})
