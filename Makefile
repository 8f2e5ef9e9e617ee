# SPDX-License-Identifier: GPL-3.0-or-later
# Set-up and everyday commands; scripts/bootstrap installs what they need. The build
# configurations are CMakePresets.json's, each in its own folder.
BUILD := build
STATIC_BUILD := build-static
ASAN_BUILD := build-asan
VALGRIND_BUILD := build-valgrind
FUZZ_BUILD := build-fuzz
# The generator the presets name.
GENERATOR := Ninja
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test package static sanitize valgrind fuzz lint format demo bench-terminal bench-analysis bench-volumes clean

# $(call configure,PRESET,FOLDER): CMake refuses a generator other than the one a folder
# was first configured with, so such a folder loses its cache and is configured afresh.
define configure
@if [ -f $(2)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=$(GENERATOR)' $(2)/CMakeCache.txt; then \
  echo "make: $(2) was configured with another generator; configuring it afresh"; \
  rm -rf $(2)/CMakeCache.txt $(2)/CMakeFiles; \
fi
cmake --preset $(1)
endef

all: build

build:
	$(call configure,default,$(BUILD))
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

# The Debian package, BUILD/quelby_VERSION_ARCH.deb; scripts/check-package tries it out.
package: build
	cd $(BUILD) && cpack -G DEB

# A release tarball that runs on any x86-64 Linux: the program linked statically, with
# its manual page, README, changelog, licence and bash completion, under quelby-VERSION/.
STATIC_NAME = quelby-$(shell awk '$$2 == "VERSION" && /^project/ { print $$3; exit }' CMakeLists.txt)
static:
	$(call configure,static,$(STATIC_BUILD))
	cmake --build --preset static -j $(JOBS)
	rm -rf $(STATIC_BUILD)/$(STATIC_NAME)
	cmake --install $(STATIC_BUILD) --prefix $(STATIC_BUILD)/$(STATIC_NAME) --strip
	cp LICENSE $(STATIC_BUILD)/$(STATIC_NAME)/
	tar -C $(STATIC_BUILD) --owner=0 --group=0 --sort=name -czf \
	  $(STATIC_BUILD)/$(STATIC_NAME)-linux-$$(uname -m).tar.gz $(STATIC_NAME)
	@echo "make: $(STATIC_BUILD)/$(STATIC_NAME)-linux-$$(uname -m).tar.gz"

sanitize:
	$(call configure,sanitize,$(ASAN_BUILD))
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# quelby is linked dynamically here, as in every build but make static: valgrind cannot
# follow a static C library's allocator.
valgrind:
	$(call configure,valgrind,$(VALGRIND_BUILD))
	cmake --build --preset valgrind -j $(JOBS)
	scripts/valgrind $(VALGRIND_BUILD)

fuzz:
	$(call configure,fuzz,$(FUZZ_BUILD))
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

lint: build
	scripts/lint $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

bench-terminal: build
	cmake --build --preset default --target bench-terminal

bench-analysis: build
	cmake --build $(BUILD) --target bench-analysis

# quelby --check against fsck.fat -n on sparse FAT16 and FAT32 volumes up to 2 TB.
bench-volumes: build
	bench/analysis/volumes $(BUILD)

# The program alone, not the tests: the demo is on screen as soon as quelby is built.
demo:
	$(call configure,default,$(BUILD))
	cmake --build --preset default -j $(JOBS) --target quelby
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(STATIC_BUILD) $(ASAN_BUILD) $(VALGRIND_BUILD) $(FUZZ_BUILD)
