#!/usr/bin/env bash
# Regenerates the page's fonts in ui/fonts (the outputs are committed; the build does not run this).
#   Cinzel.ttf, OFL-Cinzel.txt  copied from the shared font folder (the upstream variable font)
#   Inter.woff2                 Debian's fonts-inter-variable (upright axis), compressed with woff2_compress
#   OFL-Inter.txt               the OFL text of that package's copyright file
# Needs the Debian packages fonts-inter-variable and woff2.
set -euo pipefail
cd "$(dirname "$0")/.."
shared_fonts=${SHARED_FONTS:-../shared/assets/fonts}
inter=/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf
copyright=/usr/share/doc/fonts-inter-variable/copyright

install -m 644 "$shared_fonts/Cinzel.ttf" "$shared_fonts/OFL-Cinzel.txt" ui/fonts/

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$inter" "$work/Inter.ttf"
woff2_compress "$work/Inter.ttf" >/dev/null 2>&1
install -m 644 "$work/Inter.woff2" ui/fonts/Inter.woff2

# The copyright file holds the licence as an indented paragraph under "License: OFL-1.1";
# "." lines stand for empty lines.
{
  echo "Copyright 2016-2022 The Inter Project Authors (https://github.com/rsms/inter)"
  echo
  echo "This Font Software is licensed under the SIL Open Font License, Version 1.1."
  echo "This license is copied below, and is also available with a FAQ at:"
  echo "https://openfontlicense.org"
  echo
  echo
  echo "-----------------------------------------------------------"
  echo "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007"
  echo "-----------------------------------------------------------"
  echo
  awk '
    /^License: OFL-1.1$/ { inside = 1; next }
    inside && /^[^ ]/ { exit }
    inside { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
  ' "$copyright"
} > ui/fonts/OFL-Inter.txt
