# The two commands of a fresh machine: `make demo` (a back-test of the bundled
# bars with its report) and `make test` (build, then the tests in both environments).
.PHONY: demo test build envs build-windows windows test-windows asan crash fuzz memory bench bench-sweep bench-report bench-store catalogue clean

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

build:
	bash scripts/build.sh

envs:
	bash scripts/envs.sh all

# The Windows x64 module, build-win64/quorvane.pyd (MinGW-w64 cross build).
build-windows:
	bash scripts/build.sh --windows

# What the terminal's user downloads: dist/quorvane-<version>-win64.zip and the win_amd64 wheel.
windows: build-windows
	bash scripts/envs.sh dev
	.venv/dev/bin/python scripts/windows_dist.py

# The Windows leg alone: the module in the Windows CPython under wine (make test runs it too).
test-windows:
	bash scripts/windows.sh test

# The whole suite against the AddressSanitizer + UndefinedBehaviorSanitizer build.
asan:
	bash scripts/asan.sh

# SIGKILL at random instants while saving (default 1200 kills), full disk, failing writes.
crash:
	bash scripts/crash.sh

# Long runs of the reader fuzzers (hypothesis, then atheris) and the hostile host.
fuzz:
	bash scripts/fuzz.sh

# A million bars with flat memory; reference counts on a debug interpreter.
memory:
	bash scripts/memory.sh

# Throughput, the floor, scaling, the cost of a save, instruction counts; writes docs/performance.md.
# BEFORE=<commit> measures that commit's module too, beside this one.
bench:
	bash scripts/bench.sh $(if $(BEFORE),--before $(BEFORE))

# Sweeps: parallel efficiency at 1, 4 and 8 workers, one back-test with and without its console
# transcript, where a run's time goes; writes the Sweeps section of docs/performance.md.
bench-sweep:
	bash scripts/envs.sh dev
	bash scripts/build.sh
	OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 .venv/dev/bin/python bench/sweep.py

# A search against the grid (a space of 1,296 points, tpe after 100, 200 and 400 trials, 8 workers) and which
# figure a sweep ranks by best out of sample; write their sections of docs/performance.md.
bench-search:
	bash scripts/envs.sh dev
	bash scripts/build.sh
	OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 .venv/dev/bin/python bench/search.py
	OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 .venv/dev/bin/python bench/ranking.py

# The report: the time to write it against the back-test's, the page's size, the page in headless
# Chromium; writes the Report section of docs/performance.md.
bench-report:
	bash scripts/envs.sh dev
	bash scripts/build.sh
	bash scripts/report_tools.sh
	OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 .venv/dev/bin/python bench/report.py

# The store of bars: two years of 1-minute bars of ten codes loaded from CSV, Parquet and DuckDB in both
# environments; writes the Store of bars section of docs/performance.md.
bench-store:
	bash scripts/envs.sh all
	OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 .venv/dev/bin/python bench/store.py

# The Chinese catalogue of the texts people read: extract them from sim/quorvane_sim, update the .po
# (translate its new msgstr lines), compile the .mo; `make catalogue` again after translating.
catalogue:
	bash scripts/envs.sh dev
	.venv/dev/bin/python scripts/catalogue.py

clean:
	rm -rf build build-asan build-fuzz build-opt build-pydebug build-win64 dist build-before
