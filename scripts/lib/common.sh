# Shared paths of the project's scripts. Sourced, not run.
ACC_ROOT="${ACC_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
# Versioned dependency cache outside the repository: bump the suffix to rebuild.
ACC_CACHE="${ACC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dialup-accel/v2}"
ACC_DEPS="$ACC_CACHE/deps"
# The Wine prefix template: bump its version when what setup puts in it changes;
# each checkout's prefix is a copy and is made again from a newer template.
ACC_WINE_TEMPLATE_VERSION=4
ACC_WINE_TEMPLATE="$ACC_CACHE/wineprefix-template-$ACC_WINE_TEMPLATE_VERSION"
ACC_WINEPREFIX="${ACC_WINEPREFIX:-$ACC_ROOT/build/wineprefix}"
ACC_WINE_SERIAL="5eed1e55"
# Wine's loader, and how the project starts it (scripts/lib/wine: with a fixed layout).
ACC_WINE_LOADER="${ACC_WINE_LOADER:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
ACC_WINE="${ACC_WINE:-$ACC_ROOT/scripts/lib/wine}"
ACC_WINESERVER="${ACC_WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
# Wine's programs see only the fonts this configuration lists (screenshots must
# not depend on the machine's font packages).
ACC_FONTCONFIG_FILE="$ACC_ROOT/scripts/lib/fonts.conf"

wine_environment() { # exports what every Wine program of the project runs with
  export WINEPREFIX="$ACC_WINEPREFIX" WINEDEBUG="${WINEDEBUG:--all}" \
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" FONTCONFIG_FILE="$ACC_FONTCONFIG_FILE"
}

fixed_layout_allowed() { # whether the kernel lets scripts/lib/wine start Wine with a fixed layout
  setarch "$(uname -m)" -R true 2>/dev/null
}

winepath_of() { # unix path -> Z:\ path without calling Wine
  local p; p="$(readlink -f "$1")"; printf 'Z:%s' "${p//\//\\}"
}

prepare_wineprefix() { # a copy of the template, unless the prefix is one of this version already
  if ! cmp -s "$ACC_WINE_TEMPLATE/.acc-ready" "$ACC_WINEPREFIX/.acc-ready"; then
    rm -rf "$ACC_WINEPREFIX"
    mkdir -p "$(dirname "$ACC_WINEPREFIX")"
    # Copied aside and moved in whole, so nobody sees a half-copied prefix as ready.
    rm -rf "$ACC_WINEPREFIX.new"
    cp -a --reflink=auto "$ACC_WINE_TEMPLATE" "$ACC_WINEPREFIX.new"
    mv "$ACC_WINEPREFIX.new" "$ACC_WINEPREFIX"
    # Newer than any copy made from the old prefix (the X11 copy is made again).
    touch "$ACC_WINEPREFIX/.acc-ready"
  fi
}
