# The project's only entry points. Each sets up what it needs first.
BUILD_ROOT ?= build
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test bench fuzz package deps format check-format clean

# Every C++ file under version control; the formatter's settings are in .clang-format.
CXX_SOURCES = git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc'

# The main job: installs what Tandrel needs, builds it (Release) and starts it.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "Tandrel needs a desktop session: log in to your desktop, open a terminal there and run \"make run\" again."; \
		exit 1; fi
	@BUILD_ROOT=$(BUILD_ROOT) scripts/install-deps.sh --app
	@cmake -S . -B $(BUILD_ROOT)/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DTANDREL_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_ROOT)/release -j $(JOBS) --target Tandrel
	@$(BUILD_ROOT)/release/app/tandrel

deps:
	@BUILD_ROOT=$(BUILD_ROOT) scripts/install-deps.sh

# Debug information of lines only (-g1): sanitizer reports keep their files and lines,
# and the build writes and links a fraction of the bytes.
test: deps check-format
	@cmake -S . -B $(BUILD_ROOT)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
		-DTANDREL_SANITIZE=ON -DTANDREL_WERROR=ON -DTANDREL_BUILD_TESTS=ON >/dev/null
	@cmake --build $(BUILD_ROOT)/test -j $(JOBS)
	@cd $(BUILD_ROOT)/test && ctest --output-on-failure -j $(JOBS) --timeout 600

format: deps
	@$(CXX_SOURCES) | xargs -0 -r clang-format -i

check-format: deps
	@$(CXX_SOURCES) | xargs -0 -r clang-format --dry-run --Werror || \
		{ echo "Some C++ files are not formatted as .clang-format asks (see above); run 'make format'."; exit 1; }

bench:
	@BUILD_ROOT=$(BUILD_ROOT) scripts/install-deps.sh --bench
	@cmake -S . -B $(BUILD_ROOT)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_ROOT)/bench -j $(JOBS)
	@for program in $(BUILD_ROOT)/bench/bench/*Bench; do echo "== $$program"; $$program; done

# Every parser of outside bytes fuzzed with libFuzzer for FUZZ_SECONDS each (JOBS at a
# time), from the seed corpora in fuzz/corpus/. The Clang build of every library the
# fuzzers use, with sanitizers and warnings as errors; not part of `make test`, which
# replays the corpora instead.
FUZZ_SECONDS ?= 60
fuzz:
	@BUILD_ROOT=$(BUILD_ROOT) scripts/install-deps.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_ROOT)/fuzz -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
		-DTANDREL_FUZZ=ON -DTANDREL_WERROR=ON -DTANDREL_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_ROOT)/fuzz -j $(JOBS) --target fuzzers
	@fuzz/run-fuzzers.sh $(BUILD_ROOT)/fuzz $(FUZZ_SECONDS) $(JOBS)

# The Debian package of the application and its helper (build/package/*.deb), made
# with CPack from a Release build and checked, lintian included.
package:
	@BUILD_ROOT=$(BUILD_ROOT) scripts/install-deps.sh --package
	@cmake -S . -B $(BUILD_ROOT)/package -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DTANDREL_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_ROOT)/package -j $(JOBS)
	@rm -f $(BUILD_ROOT)/package/*.deb
	@cd $(BUILD_ROOT)/package && cpack -G DEB >/dev/null
	@packaging/tests/check-package.sh --deb $(BUILD_ROOT)/package/*.deb --lint

clean:
	rm -rf $(BUILD_ROOT)
