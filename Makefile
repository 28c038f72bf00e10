# One-command entry points. Each target installs what is missing first.
#   make run     build the optimised native program and start it
#   make build   build the native and the Windows program
#   make test    build both and run every test (Windows tests under Wine)
#   make install the release programs and desktop module, launcher, icons and AppStream file under PREFIX
#                (default /usr/local), staged under DESTDIR when it is set
#   make screenshot-windows   pictures of the Windows tray menu for the README (docs/images)

.PHONY: all setup setup-windows build build-linux build-release build-windows run test test-linux test-windows bench fuzz format clean \
        screenshot-linux screenshot-windows install

all: build

setup:
	@scripts/setup.sh

setup-windows:
	@scripts/setup.sh windows

build-linux: setup
	cmake --preset linux-debug >/dev/null
	cmake --build --preset linux-debug

build-windows: setup-windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows

build: build-linux build-windows

# The optimised program; the sanitizer build (build-linux) is for tests.
build-release: setup
	scripts/build-yaml-cpp.sh
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release --target tarnwick tarnwick-desktop

run: build-release
	build/linux-release/bin/tarnwick

test-linux: build-linux
	ctest --preset linux-debug

test-windows: build-windows
	scripts/test-windows.sh build/windows

test: test-linux test-windows

screenshot-windows: build-windows
	scripts/screenshot-windows.sh build/windows

bench: setup
	scripts/build-yaml-cpp.sh
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release
	for program in build/linux-release/bin/*_bench; do "$$program"; done

PREFIX ?= /usr/local
install: setup
	env -u DESTDIR scripts/build-yaml-cpp.sh
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release --target tarnwick tarnwick-desktop tarnwick-cli tarnwick_app_icons
	DESTDIR="$(DESTDIR)" cmake --install build/linux-release --prefix "$(PREFIX)" --component tarnwick

# FUZZ_SECONDS per target (default 60).
fuzz: setup
	scripts/fuzz.sh $(or $(FUZZ_SECONDS),60)

# The tray menu in a real Linux panel, as docs/images/tray-linux.png (not part of `make test`).
screenshot-linux: setup
	scripts/screenshot-linux.sh

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
