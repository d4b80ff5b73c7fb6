#!/usr/bin/env bash
# What the report needs from Debian beside Python: chromium, to test the report page in a headless
# browser with the network off, and fonts-noto-cjk, for the Chinese names in the PNG charts' titles.
# Installed with apt-get when missing and running as root; where they cannot be had this says so and
# exits 0: the browser tests are then skipped with their reason, and the charts' titles keep the codes.
#
#   scripts/report_tools.sh [browser|fonts|all]   (default all)
set -euo pipefail
which_tools=${1:-all}
. "$(dirname "$0")/apt.sh"

have_browser() { command -v chromium >/dev/null || command -v chromium-browser >/dev/null; }
have_fonts() {
  if command -v fc-list >/dev/null; then
    fc-list :lang=zh family 2>/dev/null | grep -q .
  else
    ls /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc >/dev/null 2>&1
  fi
}

packages=()
case $which_tools in
  browser) have_browser || packages+=(chromium) ;;
  fonts) have_fonts || packages+=(fonts-noto-cjk) ;;
  all) have_browser || packages+=(chromium); have_fonts || packages+=(fonts-noto-cjk) ;;
  *) echo "usage: $0 [browser|fonts|all]" >&2; exit 2 ;;
esac
[ ${#packages[@]} -eq 0 ] && exit 0
apt_install "report tools" "${packages[*]}" "${packages[@]}" || true
exit 0
