# The two everyday commands:
#   make test   installs what is missing, builds, runs the whole suite
#   make demo   installs what is missing, builds the programs, reads wands from the simulator
# and for an installation:
#   make package   build/krtar_<version>_<arch>.deb, checked by lintian
#   make install   cmake --install (PREFIX=... for another prefix than the configured one)
#   make uninstall removes what the last make install put there
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?=

.PHONY: all deps configure build test demo bench fuzz package install uninstall format clean

all: build

deps:
	bash scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the three programs the demo runs.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target krtar krtsim dwltool
	bash scripts/demo.sh $(BUILD)

bench: build
	bash scripts/bench.sh $(BUILD)

# libFuzzer targets in a clang build of their own (clang only for these).
fuzz:
	bash scripts/deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKRT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

# The package goes under /usr; lintian fails the target on errors and lists
# its warnings.
package: build
	bash scripts/deps.sh package
	rm -f $(BUILD)/krtar_*.deb
	cd $(BUILD) && cpack
	lintian --fail-on error $(BUILD)/krtar_*.deb

# The tests install into scratch prefixes and so overwrite CMake's own
# install_manifest.txt: the list of the real installation is kept aside.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))
	cp $(BUILD)/install_manifest.txt $(BUILD)/krtar-installed-files.txt

uninstall:
	test -f $(BUILD)/krtar-installed-files.txt
	xargs -d '\n' rm -f -- < $(BUILD)/krtar-installed-files.txt
	rm -f $(BUILD)/krtar-installed-files.txt

# One style for the whole tree (.clang-format).
format:
	bash scripts/deps.sh format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-fuzz
