# Quarn Studio: `make run` sets up, builds and starts the application;
# `make test` sets up, builds and runs every test.

BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all bootstrap configure build test run bench fuzz clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

# The test build: light optimisation and no debug information, which roughly
# halves compile time on small machines; benchmarks and `make run` use Release.
TEST_FLAGS ?= -O1 -DNDEBUG

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(TEST_FLAGS)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(TEST_FLAGS)"

configure: bootstrap $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target quarn-studio
	$(RELEASE_DIR)/quarn-studio

bench: bootstrap
	cmake -S . -B $(RELEASE_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR)-bench -j $(JOBS) --target run_benchmarks

# Builds the libFuzzer targets with clang in $(FUZZ_DIR) and runs each for
# FUZZ_SECONDS seconds; not part of `make test`.
fuzz:
	@bash scripts/bootstrap.sh --fuzz
	FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(RELEASE_DIR)-bench $(FUZZ_DIR)
