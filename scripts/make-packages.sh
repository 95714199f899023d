#!/usr/bin/env bash
# Builds the Debian packages of the tree into build/packages/:
#   lumora-tef_<version>_<arch>.deb      the service, the PDF printing program,
#                                        lumora-token, lumora-report, the
#                                        documents, the unit
#   lumora-tef-sim_<version>_<arch>.deb  the stand-in TEF library and its settings
#
#   scripts/make-packages.sh [--no-build] [--build-dir DIR] [--out DIR]
#
# The version is the project's (CMakeLists.txt), the architecture the build
# machine's. The unit file is the one the executable itself writes with
# /install, printed by its /unit switch for /opt/lumora-tef.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
out=""
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build="$(realpath "$2")"; shift ;;
    --out) out="$2"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
out="$(realpath -m "${out:-$build/packages}")"
if [ "$do_build" = 1 ]; then
  bash "$root/scripts/deps.sh"
  bash "$root/scripts/build.sh"
fi

prefix=/opt/lumora-tef
deb="$root/packaging/debian"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch="$(dpkg --print-architecture)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
main="$work/lumora-tef"
sim="$work/lumora-tef-sim"

# The install tree as cmake --install lays it out, without what the
# installation makes itself: the settings (postinst copies the template) and
# the certificates (postinst makes a development set when there are none).
DESTDIR="$main" cmake --install "$build" --prefix "$prefix" >/dev/null
rm -f "$main$prefix/SvcLumoraSiTef.ini" "$main$prefix"/Certificado/*
install -m 0755 "$build/bin/lumora-token" "$build/bin/lumora-report" "$main$prefix/"
mkdir -p "$main$prefix/CliSiTef/NaoExcluirControleCliSiTef" "$main$prefix/Certificado"
install -d "$main$prefix/share" "$main$prefix/docs"
install -m 0644 "$deb/SvcLumoraSiTef.ini.template" "$main$prefix/share/"
# The alert rules a fleet's Prometheus loads (docs/operations.md).
install -d "$main$prefix/share/prometheus"
install -m 0644 "$root/packaging/prometheus/lumora-tef.rules.yml" "$main$prefix/share/prometheus/"
install -m 0755 "$root/scripts/make-certs.sh" "$deb/setup-tree.sh" "$build/bin/lumora-tree" "$main$prefix/share/"
install -m 0644 "$root/README.md" "$root"/docs/*.md "$main$prefix/docs/"
cp -r "$root/docs/img" "$main$prefix/docs/"
install -m 0644 "$root/clients/js/README.md" "$main$prefix/docs/js-client.md"
install -m 0644 "$root/tools/lumora-token/README.md" "$main$prefix/docs/lumora-token.md"
install -m 0644 "$root/tools/lumora-report/README.md" "$main$prefix/docs/lumora-report.md"

# The stand-in library and its settings go to their own package.
install -d "$sim$prefix/dll" "$sim$prefix/docs"
mv "$main$prefix/dll/CliSiTef32I.dll" "$main$prefix/dll/CliSiTefSim.ini" "$sim$prefix/dll/"
install -m 0644 "$root/tools/clisitef-sim/README.md" "$sim$prefix/docs/clisitef-sim.md"

# The unit, from the executable that runs under it.
install -d "$main/lib/systemd/system"
"$main$prefix/SvcLumoraSiTef" "/unit=$prefix" > "$main/lib/systemd/system/LumoraSiTefService.service"
chmod 0644 "$main/lib/systemd/system/LumoraSiTefService.service"
# Running the executable made its TEF log folder in the copy: not shipped.
find "$main$prefix/Log" -mindepth 1 -delete

elf_files() {
  find "$1" -type f -print | while read -r f; do
    if [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then echo "$f"; fi
  done
}

for pkg in lumora-tef lumora-tef-sim; do
  dir="$work/$pkg"
  # Debug information stays in the build; the ELF version notes stay in the files.
  elf_files "$dir" | while read -r f; do
    strip --strip-unneeded --remove-section=.comment "$f"
    case "$f" in *.dll) chmod 0644 "$f" ;; *) chmod 0755 "$f" ;; esac
  done
  install -d "$dir/usr/share/doc/$pkg" "$dir/usr/share/lintian/overrides" "$dir/DEBIAN"
  install -m 0644 "$deb/copyright" "$dir/usr/share/doc/$pkg/copyright"
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- Lumora TEF Server developers <tef@lumora.example>  %s\n' \
    "$pkg" "$version" "$version" "$(date -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")" |
    gzip -9n > "$dir/usr/share/doc/$pkg/changelog.gz"
  install -m 0644 "$deb/$pkg.lintian-overrides" "$dir/usr/share/lintian/overrides/$pkg"
done
install -m 0755 "$deb/postinst" "$deb/prerm" "$deb/postrm" "$main/DEBIAN/"

# Run-time dependencies: the shared libraries the ELF files need, mapped to
# their packages, plus the programs the maintainer scripts and printing use.
shlib_depends() {
  local dir="$1"
  elf_files "$dir" | xargs -r objdump -p | sed -n 's/^ *NEEDED *//p' | sort -u |
    while read -r lib; do
      [ -e "$dir$prefix/$lib" ] && continue  # shipped beside the program
      path="$(ldconfig -p | awk -v l="$lib" '$1 == l { print $NF; exit }')"
      [ -n "$path" ] || { echo "no package has $lib" >&2; exit 1; }
      dpkg -S "$(realpath "$path")" 2>/dev/null | head -1 | cut -d: -f1 ||
        dpkg -S "$path" | head -1 | cut -d: -f1
    done | sort -u | paste -sd, | sed 's/,/, /g'
}
main_depends="$(shlib_depends "$main"), cups-client, adduser, openssl"
sim_depends="$(shlib_depends "$sim")"

for pkg in lumora-tef lumora-tef-sim; do
  dir="$work/$pkg"
  depends="$main_depends"
  [ "$pkg" = lumora-tef-sim ] && depends="$sim_depends"
  size="$(du -sk --exclude=DEBIAN "$dir" | cut -f1)"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    "$deb/$pkg.control" > "$dir/DEBIAN/control"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$dir/DEBIAN/md5sums"
  chmod 0644 "$dir/DEBIAN/control" "$dir/DEBIAN/md5sums"
done

mkdir -p "$out"
rm -f "$out"/lumora-tef_*.deb "$out"/lumora-tef-sim_*.deb
for pkg in lumora-tef lumora-tef-sim; do
  dpkg-deb --root-owner-group -Zxz --build "$work/$pkg" "$out/${pkg}_${version}_${arch}.deb" >/dev/null
  echo "$out/${pkg}_${version}_${arch}.deb ($(du -k "$out/${pkg}_${version}_${arch}.deb" | cut -f1) KiB)"
done
