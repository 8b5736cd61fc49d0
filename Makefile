# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
.DEFAULT_GOAL := run

BUILD    := build/release
SANITIZE := build/sanitize
FUZZ     := build/fuzz
TSAN     := build/tsan
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := vedodu_fuzz_state vedodu_fuzz_processor_state vedodu_fuzz_feed vedodu_fuzz_files vedodu_fuzz_text \
                vedodu_fuzz_json_differential
UNIT_TESTS := vedodu_tests vedodu_update_tests
# The host checks the sanitizer tree builds and runs: the CLAP's own host.
SANITIZED_HOSTS := vedodu_clap_host_check Vedodu_CLAP vedodu-render
JOBS     ?= $(shell nproc)
CMAKE_GENERATOR ?= Ninja

# Nothing run from here may reach the network: the update check reads an
# empty feed URL on loopback and keeps its files in a throwaway folder.
export OMBRIK_UPDATE_FEED ?= http://127.0.0.1:9/updates.json
export OMBRIK_UPDATE_DIR ?= $(CURDIR)/build/update-check

# Paths inside the clone hash as relative ones, so that a fresh clone
# elsewhere finds the compiler cache that an earlier one filled.
export CCACHE_BASEDIR ?= $(CURDIR)

VERSION  := $(shell sed -n 's/^project.Vedodu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
LV2_URI  := $(shell sed -n 's/^set(VEDODU_LV2_URI "\([^"]*\)")/\1/p' CMakeLists.txt)

.PHONY: run test bench build bootstrap install demo clean format fuzz tsan package docs

bootstrap:
	@bash scripts/bootstrap.sh

$(BUILD)/build.ninja: CMakeLists.txt | bootstrap
	cmake -S . -B $(BUILD) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

install: build
	@bash scripts/install.sh $(BUILD)

demo: build
	@mkdir -p out
	$(BUILD)/tools/vedodu-demo out/demo-dry.wav
	$(BUILD)/tools/vedodu-render out/demo-dry.wav out/demo-vedodu.wav --drive "+9 dB" --iron "60 %" --air "45 %"

run: install demo
	@echo
	@echo "Rendered: out/demo-dry.wav (dry) -> out/demo-vedodu.wav (through Vedodu)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 900 -LE host
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 900 -L host
	cmake -S . -B $(SANITIZE) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	      -DVEDODU_SANITIZE=ON -DVEDODU_HOST_CHECKS=OFF
	cmake --build $(SANITIZE) -j $(JOBS) --target $(UNIT_TESTS) $(FUZZ_TARGETS) $(SANITIZED_HOSTS)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -L unit --timeout 900
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -R '^clap_host' --timeout 900

# Each fuzz target for FUZZ_SECONDS (default ten minutes), built with clang's
# libFuzzer and ASan/UBSan in a tree of its own.
fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DVEDODU_FUZZ=ON -DVEDODU_PLUGIN=OFF -DVEDODU_HOST_CHECKS=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)
	bash scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

# The unit tests whose threads meet (restores while audio runs, editors and
# the update check under audio, shutdown while fetching), under ThreadSanitizer.
TSAN_TESTS ?= State.*:RazuvoRevozi.OpensAndClosesManyTimesWhileAudioRuns:UpdateService*:UpdatePill*:UpdateStorage*:HttpGet*
tsan: bootstrap
	cmake -S . -B $(TSAN) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	      -DVEDODU_TSAN=ON -DVEDODU_PLUGIN=OFF -DVEDODU_HOST_CHECKS=OFF
	cmake --build $(TSAN) -j $(JOBS) --target $(UNIT_TESTS)
	for t in $(UNIT_TESTS); do \
	    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	        $(TSAN)/tests/$$t --gtest_filter='$(TSAN_TESTS)' || exit 1; \
	done

# The Debian package, out/vedodu_VERSION_ARCH.deb.
package: build
	@bash scripts/package.sh $(BUILD) out $(VERSION)

# The README's curves, measured on the real processor and drawn with gnuplot.
docs: build
	$(BUILD)/tools/vedodu-measure build/docs-data
	gnuplot -e "data='build/docs-data'; out='docs'" scripts/plots.gp

# PREVIOUS=DIR, an earlier build tree (its build/release), adds that build's
# plug-ins beside this one's where a figure is per plug-in binary.
PREVIOUS ?=
MDA_OVERDRIVE := http://drobilla.net/plugins/mda/Overdrive,/usr/lib/lv2/mda.lv2
PLUGINS   = $(1)/Vedodu_artefacts/Release/VST3/Vedodu.vst3 "$(LV2_URI),$(1)/Vedodu_artefacts/Release/LV2/Vedodu.lv2" \
            $(wildcard $(1)/Vedodu_artefacts/Release/CLAP/Vedodu.clap)

# Sessions of many tracks are timed in the x86-64-v3 build, users' CPUs', and
# in x86-64-v4 beside it where this CPU runs it.
SESSION_BUILDS := x86-64-v3 $(if $(shell grep -m1 -ow avx512f /proc/cpuinfo 2>/dev/null),x86-64-v4)

bench: build
	$(BUILD)/bench/vedodu_idle_bench $(call PLUGINS,$(BUILD)) $(if $(PREVIOUS),$(call PLUGINS,$(PREVIOUS))) \
	    $(if $(wildcard /usr/lib/lv2/mda.lv2),"$(MDA_OVERDRIVE)")
	scripts/with-display.sh python3 bench/standalone_cost.py $(BUILD)/Vedodu_artefacts/Release/Standalone/Vedodu \
	    $(if $(PREVIOUS),$(PREVIOUS)/Vedodu_artefacts/Release/Standalone/Vedodu)
	scripts/with-display.sh python3 bench/moving_meter_cost.py $(BUILD) $(PREVIOUS)
	scripts/with-display.sh python3 bench/moving_meter_cost.py --scale 1.5 $(BUILD) $(PREVIOUS)
	$(BUILD)/bench/vedodu_bench --benchmark_counters_tabular=true
	$(if $(PREVIOUS),-$(PREVIOUS)/bench/vedodu_bench --benchmark_counters_tabular=true \
	    --benchmark_filter='Editor(MovingMeter|NeedleFrame|FullRepaint)')
	$(BUILD)/bench/vedodu_core_bench --benchmark_counters_tabular=true
	$(BUILD)/bench/vedodu_memory
	$(BUILD)/bench/vedodu_lv2_bench $(BUILD)/Vedodu_artefacts/Release/LV2/Vedodu.lv2 "$(LV2_URI)"
	@for lv2 in $(BUILD) $(PREVIOUS); do \
	    echo "sessions of many tracks: $$lv2/Vedodu_artefacts/Release/LV2/Vedodu.lv2"; \
	    for b in $(SESSION_BUILDS); do \
	        VEDODU_CHAIN_BUILD=$$b $(BUILD)/bench/vedodu_lv2_bench $$lv2/Vedodu_artefacts/Release/LV2/Vedodu.lv2 \
	            "$(LV2_URI)" --tracks 1,16,64,256 --seconds 0.25 || exit 1; \
	    done; \
	    python3 bench/session_callgrind.py $(BUILD)/bench/vedodu_lv2_bench \
	        $$lv2/Vedodu_artefacts/Release/LV2/Vedodu.lv2 "$(LV2_URI)" || exit 1; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build out
