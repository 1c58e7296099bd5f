# Everyday entry points. `make run` and `make test` work on a fresh machine:
# both run the set-up script first, which installs whatever is missing.
BUILD ?= build
JOBS ?= 2
# `make install`: PREFIX, DESTDIR, ARCH (x86_64 or aarch64: whose programs) and
# UNITDIR (see scripts/install.sh) choose where and what; `make uninstall` with
# the same values removes it again.
PREFIX ?= /usr/local
DESTDIR ?=
ARCH ?= $(shell uname -m)
UNITDIR ?=
# `make deb`: where the packages go.
DEB_OUT ?= $(BUILD)/deb
# `make image`: where the OCI image archive of ARCH goes.
IMAGE_OUT ?= $(BUILD)/image
# `make dist`: where the source tarball goes.
DIST_OUT ?= $(BUILD)/dist

.PHONY: all setup configure build test run clean install install-only uninstall deb deb-only \
  image image-only dist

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

# Install and package a build. The *-only forms take the build as it stands
# (no set-up, no build), as the packaging tests do.
install: build
	@$(MAKE) --no-print-directory install-only

install-only:
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" ARCH="$(ARCH)" UNITDIR="$(UNITDIR)" \
	  bash scripts/install.sh $(BUILD)

# The inverse of install-only: needs no build, only the same PREFIX, DESTDIR,
# ARCH and UNITDIR.
uninstall:
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" ARCH="$(ARCH)" UNITDIR="$(UNITDIR)" \
	  bash scripts/install.sh --uninstall $(BUILD)

deb: build
	@$(MAKE) --no-print-directory deb-only

deb-only:
	bash scripts/build-deb.sh $(BUILD) $(DEB_OUT)

image: build
	@$(MAKE) --no-print-directory image-only

image-only:
	ARCHES="$(ARCH)" bash scripts/build-image.sh $(BUILD) $(IMAGE_OUT)

# The source tarball of the checked-out commit (needs no build): built from it
# without git, the packages and the image are the same bytes as the checkout's.
dist:
	bash scripts/dist.sh $(DIST_OUT)

clean:
	rm -rf $(BUILD)
