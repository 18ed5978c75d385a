# Quarn Studio: `make run` sets up, builds and starts the application;
# `make test` sets up, builds and runs every test; `make unit` builds and runs
# the fast tests only.

BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
ASAN_DIR ?= build-asan
# Compiler flags of the test build (CMake's build type `Test`); empty: the
# project's default, -O1 -DNDEBUG. A change reconfigures the test build.
TEST_FLAGS ?=
# The benchmarks in the test build: OFF unless asked (`make test TEST_BENCH=ON`);
# `make bench` builds them in a Release build of their own.
TEST_BENCH ?= OFF

# The corpus of real documents `make corpus` compares (read where it is,
# never copied here), and how many answers it builds at once (at most 4).
CORPUS ?= ../shared/corpus
CORPUS_JOBS ?= 4
CORPUS_ARGS ?=

.PHONY: all bootstrap bootstrap-tests bootstrap-bench bootstrap-corpus corpus configure build unit test test-asan run bench fuzz clean FORCE

all: build

bootstrap:
	@bash scripts/bootstrap.sh

bootstrap-tests:
	@bash scripts/bootstrap.sh --tests $(if $(filter ON,$(TEST_BENCH)),--bench)

bootstrap-bench:
	@bash scripts/bootstrap.sh --bench

bootstrap-corpus:
	@bash scripts/bootstrap.sh --corpus

# The test build's settings, rewritten only when they change, so that a change
# (TEST_FLAGS=... on the command line) configures the test build again.
TEST_CONFIG = -DCMAKE_BUILD_TYPE=Test "-DQUARN_TEST_FLAGS=$(TEST_FLAGS)" -DQUARN_BUILD_BENCH=$(TEST_BENCH)
$(BUILD_DIR)/.make-config: FORCE
	@mkdir -p $(BUILD_DIR)
	@echo '$(TEST_CONFIG)' | cmp -s - $@ || echo '$(TEST_CONFIG)' > $@

$(BUILD_DIR)/build.ninja: $(BUILD_DIR)/.make-config
	cmake -S . -B $(BUILD_DIR) -G Ninja $(TEST_CONFIG)

configure: bootstrap-tests $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The tests labelled `unit`: no TeX, browser, window or network; seconds.
unit: bootstrap-tests $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target unit_tests
	cd $(BUILD_DIR) && ctest -L unit --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The C++ tests built with clang under ASan and UBSan in $(ASAN_DIR) (the
# browser and window suites left out); not part of `make test`.
test-asan: bootstrap-tests
	@bash scripts/bootstrap.sh --fuzz
	ASAN_DIR=$(ASAN_DIR) ASAN_JOBS=$(JOBS) CTEST_ARGS="$(CTEST_ARGS)" bash scripts/test-asan.sh

run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target quarn-studio
	$(RELEASE_DIR)/quarn-studio

bench: bootstrap-bench
	cmake -S . -B $(RELEASE_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR)-bench -j $(JOBS) --target run_benchmarks

# Compares every document of $(CORPUS) with its real earlier versions and with
# generated ones, builds each answer with the document's engine and holds it
# against the new version; prints one row per document. Builds happen in
# copies under $(RELEASE_DIR)-bench/corpus; not part of `make test`.
corpus: bootstrap-corpus
	cmake -S . -B $(RELEASE_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR)-bench -j $(JOBS) --target quarn_corpus_run
	$(RELEASE_DIR)-bench/bench/quarn_corpus_run --corpus "$(CORPUS)" --out $(RELEASE_DIR)-bench/corpus --jobs $(CORPUS_JOBS) $(CORPUS_ARGS)

# Builds the libFuzzer targets with clang in $(FUZZ_DIR) and runs each for
# FUZZ_SECONDS seconds; not part of `make test`.
fuzz:
	@bash scripts/bootstrap.sh --fuzz
	FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(RELEASE_DIR)-bench $(FUZZ_DIR) $(ASAN_DIR)
