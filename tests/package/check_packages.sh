#!/usr/bin/env bash
# Checks of the built packages (scripts/make-packages.sh):
#   1. lintian reports no error, and every override carries its reason;
#   2. the files of both packages are the documented install tree;
#   3. the shipped unit is the one the packaged executable writes, scores
#      3.0 or lower in systemd-analyze security --offline=true, and
#      systemd-analyze verify passes on the unit pointed at the extracted tree.
#   check_packages.sh PACKAGES_DIR
set -euo pipefail
dir="$1"
main="$(ls "$dir"/lumora-tef_*.deb)"
sim="$(ls "$dir"/lumora-tef-sim_*.deb)"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

echo "== lintian"
lintian_out="$(lintian --fail-on none --display-info --show-overrides "$main" "$sim" 2>&1)" || true
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then bad "lintian reports errors"; fi
# An override without the comment that gives its reason is not allowed.
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
dpkg-deb -x "$main" "$root"
dpkg-deb -x "$sim" "$root"
for f in "$root"/usr/share/lintian/overrides/*; do
  awk -v f="$f" '/^#/ { reason = 1; next } /^[[:space:]]*$/ { reason = 0; next }
                 !reason { print "FAIL: no reason for " $0 " in " f; bad = 1 } END { exit bad }' "$f" || fail=1
done

echo "== contents"
prefix=/opt/lumora-tef
actual="$( (dpkg-deb -c "$main"; dpkg-deb -c "$sim") | awk '{ print $NF }' | sed 's|^\./||; s|/$||' |
  grep "^${prefix#/}" | grep -v "^${prefix#/}/docs/" | sort -u)"
expected="$(sort <<EOF2
opt
opt/lumora-tef
opt/lumora-tef/SvcLumoraSiTef
opt/lumora-tef/SumatraPDF.exe
opt/lumora-tef/libmupdf.dll
opt/lumora-tef/lumora-token
opt/lumora-tef/lumora-report
opt/lumora-tef/Certificado
opt/lumora-tef/Log
opt/lumora-tef/TEF
opt/lumora-tef/Impressao
opt/lumora-tef/CliSiTef
opt/lumora-tef/CliSiTef/NaoExcluirControleCliSiTef
opt/lumora-tef/dll
opt/lumora-tef/dll/CliSiTef32I.dll
opt/lumora-tef/dll/CliSiTefSim.ini
opt/lumora-tef/docs
opt/lumora-tef/share
opt/lumora-tef/share/SvcLumoraSiTef.ini.template
opt/lumora-tef/share/make-certs.sh
opt/lumora-tef/share/setup-tree.sh
opt/lumora-tef/share/lumora-tree
opt/lumora-tef/share/prometheus
opt/lumora-tef/share/prometheus/lumora-tef.rules.yml
EOF2
)"
expected="$(grep -v '^opt$' <<<"$expected")"
if [ "$actual" != "$expected" ]; then
  bad "the packages' /opt/lumora-tef differs from the install tree"
  diff <(echo "$expected") <(echo "$actual") || true
fi
# The library and its settings only in the stand-in's package; no settings
# file (postinst makes it) and no certificate in either.
dpkg-deb -c "$main" | grep -q 'dll/CliSiTef' && bad "lumora-tef carries the stand-in library"
(dpkg-deb -c "$main"; dpkg-deb -c "$sim") | grep -Eq 'SvcLumoraSiTef\.ini$|\.pem$' && bad "a settings file or certificate is shipped"
for doc in README.md protocol.md operations.md; do
  [ -f "$root$prefix/docs/$doc" ] || bad "docs/$doc missing"
done
depends="$(dpkg-deb -f "$main" Depends)"
echo "Depends: $depends"
for pkg in libssl3 libcurl4 libcups2 libsystemd0 cups-client; do
  grep -Eq "(^|, )$pkg( |,|$)" <<<"$depends" || bad "lumora-tef does not depend on $pkg"
done
grep -Eq -- '-dev( |,|$)' <<<"$depends" && bad "a build dependency in Depends"
dpkg-deb -f "$sim" Depends | grep -q "lumora-tef (= $(dpkg-deb -f "$main" Version))" || bad "lumora-tef-sim does not depend on its lumora-tef"

echo "== unit"
unit="$root/lib/systemd/system/LumoraSiTefService.service"
[ -f "$unit" ] || bad "no unit in the package"
work="$(mktemp -d)"
trap 'rm -rf "$root" "$work"' EXIT
# Running the executable makes its TEF log folder: run a copy of the tree.
cp -a "$root$prefix" "$work/tree"
"$work/tree/SvcLumoraSiTef" "/unit=$prefix" > "$work/printed.service"
cmp -s "$unit" "$work/printed.service" || bad "the shipped unit is not the executable's /unit text"
security="$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1)" || true
echo "$security" | tail -n 3
score="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")"
if [ -z "$score" ]; then
  bad "no exposure level from systemd-analyze"
else
  echo "exposure: $score"
  awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }' || bad "exposure $score above 3.0"
fi
mkdir -p "$work/units"
"$work/tree/SvcLumoraSiTef" "/unit=$work/tree" > "$work/units/LumoraSiTefService.service"
grep -q "^ExecStart=$work/tree/SvcLumoraSiTef$" "$work/units/LumoraSiTefService.service" || bad "ExecStart not in the tree"
if ! verify="$(systemd-analyze verify --man=no "$work/units/LumoraSiTefService.service" 2>&1)"; then
  echo "$verify"
  bad "systemd-analyze verify"
fi
[ -z "$verify" ] || echo "$verify"

[ "$fail" = 0 ] && echo "package checks passed"
exit "$fail"
