# Everyday entry points. `make run` and `make test` work on a fresh machine:
# both run the set-up script first, which installs whatever is missing.
BUILD ?= build
JOBS ?= 2

.PHONY: all setup configure build test run clean

all: build

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	ninja -C $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

run: build
	bash scripts/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
