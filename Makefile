# Thin wrapper around CMake; the build lives in ./build.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build programs test demo install package clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs and the emulator, without the tests.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target rizevev vesk-emulator

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: programs
	bash scripts/demo.sh $(BUILD)/emulator/vesk-emulator $(BUILD)/rizevev

# make install [DESTDIR=/staging/root] [CMAKE_INSTALL_PREFIX=/opt/rizevev]
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(CMAKE_INSTALL_PREFIX),--prefix "$(CMAKE_INSTALL_PREFIX)")

# The Debian packages rizevev_<version>_<arch>.deb and vesk-emulator_<version>_<arch>.deb, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
