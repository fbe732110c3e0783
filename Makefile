# The project's entry points. `make run` and `make test` work on a fresh
# machine: both install the Debian packages they need first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PYTHON := /usr/bin/python3
# ccache keys its objects on paths relative to the checkout, so a clone in
# another folder (CI's) reuses what a build of the same sources compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build test run bench clean

all: build

deps:
	bash scripts/deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PYTHON)

build: configure
	@start=$$(date +%s%N); \
	cmake --build $(BUILD_DIR) -j $(JOBS) || exit 1; \
	end=$$(date +%s%N); \
	ms=$$(( (end - start) / 1000000 )); \
	echo "build wall time: $$((ms / 1000)).$$(printf '%03d' $$((ms % 1000)))s"

test: deps
	$(MAKE) build
	BUILD_DIR=$(BUILD_DIR) bash scripts/test.sh

run: deps
	$(MAKE) build
	PYTHONPATH=python $(PYTHON) examples/quickstart.py

bench: deps
	$(MAKE) build
	bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
