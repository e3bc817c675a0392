# Build, run and test Quillory. Every target installs what it needs first (scripts/bootstrap).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# The fuzz targets (tests/fuzz/fuzz_<name>.cpp, each with its kept corpus in
# tests/fuzz/corpus-<name>/; the sidecar decoder's is tests/fuzz/corpus, which the library's
# tests read too) share FUZZ_SECONDS evenly.
FUZZ_TARGETS := sidecar_decode movie_index appcast
FUZZ_SECONDS ?= 45

.PHONY: all build bootstrap lint package run test test-unit test-integration test-web test-asan fuzz bench bench-capture bench-sync clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# quillory_<version>_<arch>.deb in $(BUILD), for `apt install ./quillory_….deb`.
package: build
	cd $(BUILD) && cpack -G DEB

# Starts Quillory laid out as installed; without a display, records from the editor in a
# virtual session of its own and says where the movie and a screenshot went.
run: build
	@scripts/run-quillory $(BUILD)

# The C++ sources as the committed .clang-format lays them out (checked, not rewritten).
lint: bootstrap
	@find src tests bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | \
	  xargs -0 clang-format --dry-run -Werror

# The whole suite: the format check, the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzzers of what reads untrusted bytes (sidecar, movie index, update feed), then unit, integration (virtual session) and web tests.
test: build
	$(MAKE) --no-print-directory lint
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

test-integration: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L integration

test-web: build
	cd $(BUILD) && ctest --output-on-failure -L web

test-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DQUILLORY_SANITIZE=ON -DQUILLORY_UNIT_ONLY=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -L unit

fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQUILLORY_FUZZ=ON -DQUILLORY_UNIT_ONLY=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@for name in $(FUZZ_TARGETS); do \
	  kept=tests/fuzz/corpus-$$name; [ -d $$kept ] || kept=tests/fuzz/corpus; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name && cp $$kept/* $(FUZZ_BUILD)/corpus/$$name/ && \
	  echo "fuzz_$$name" && \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$$name -max_total_time=$$(( $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)) )) \
	    -max_len=65536 $(FUZZ_BUILD)/corpus/$$name || exit 1; \
	done

bench: build
	@scripts/run-benchmarks $(BUILD)

# quillory record next to ffmpeg x11grab, in a virtual session of its own (15 to 20 minutes;
# BENCH_CAPTURE_ARGS="--long 60,600" adds a 10-minute stop-to-file run), then on Wayland next
# to a GStreamer PipeWire pipeline in a headless GNOME session (about 4 minutes;
# BENCH_WAYLAND_ARGS="--workloads animation" for one workload).
bench-capture: build
	@bench/capture/run-capture-bench --build $(BUILD) $(BENCH_CAPTURE_ARGS)
	@bench/capture/run-wayland-capture-bench --build $(BUILD) $(BENCH_WAYLAND_ARGS)

# Sound against picture over 10 minutes, quillory record and then ffmpeg x11grab (about 22
# minutes; BENCH_SYNC_ARGS="--seconds 60" for a quick look).
bench-sync: build
	@bench/sync/run-sync-bench --build $(BUILD) $(BENCH_SYNC_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
