#!/usr/bin/env bash
# make demo: a back-test of the bundled 5-minute bars of 512880.SH, 510300.SH and 510880.SH
# (2021-04-22 to 2023-04-28) with examples/backtest_config.txt; the report goes to runs/demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/envs.sh dev
bash scripts/build.sh
bash scripts/report_tools.sh fonts  # the Chinese names in the charts' titles (Debian's fonts-noto-cjk, as root)
rm -rf runs/demo
PYTHONPATH=sim .venv/dev/bin/python -m quorvane_sim backtest \
  --config examples/backtest_config.txt --cash 1000000 --out runs/demo
PYTHONPATH=sim .venv/dev/bin/python -c 'from quorvane_sim import cli; print(cli.demo_hint("runs/demo/report.html"))'
