#!/usr/bin/env bash
# Draws the client's bitmaps, icons and cursors with ImageMagick. The outputs are
# committed; run this again only to change a picture: resources/art/draw.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
im() { convert "$@"; }
BG='#EFEFEF'; BLUE='#1F5FA8'; DARK='#17324F'; GREEN='#2E9B4A'; RED='#C0392B'; GREY='#8A8F96'

# A speedometer dial of size S with the needle at angle A (degrees, 180 = left, 0 = right).
dial() {
  local s=$1 a=$2 face=$3 out=$4
  local c=$((s / 2)) r=$((s / 2 - 1)) n=$((s / 2 - 3))
  local x y
  x=$(python3 -c "import math;print(round($c+$n*math.cos(math.radians($a))))")
  y=$(python3 -c "import math;print(round($c-$n*math.sin(math.radians($a))))")
  im -size ${s}x${s} xc:none -fill "$face" -stroke "$DARK" -draw "circle $c,$c $c,$((c - r))" \
     -stroke white -strokewidth $((s / 16 + 1)) -draw "line $c,$c $x,$y" \
     -fill "$DARK" -stroke none -draw "circle $c,$c $c,$((c - s / 10 - 1))" "$out"
}

# Tray icons: 120..130 the needle frames (rest to full), 119 disabled, 131 not available.
for i in $(seq 0 10); do
  angle=$((180 - i * 18))
  dial 16 $angle "$BLUE" /tmp/acc-d16.png
  dial 32 $angle "$BLUE" /tmp/acc-d32.png
  im /tmp/acc-d16.png /tmp/acc-d32.png -colors 256 "tray_$((120 + i)).ico"
done
dial 16 180 "$GREY" /tmp/acc-d16.png; dial 32 180 "$GREY" /tmp/acc-d32.png
im /tmp/acc-d16.png /tmp/acc-d32.png -colors 256 tray_disabled.ico
dial 16 180 "$RED" /tmp/acc-d16.png; dial 32 180 "$RED" /tmp/acc-d32.png
im /tmp/acc-d16.png /tmp/acc-d32.png -colors 256 tray_unavailable.ico

# Toolbar: 259 the speedometer's 13 frames (22x22, stacked), 260 the background,
# 261 the close button and 262 the menu button (3 states each: normal, hot, pressed).
frames=()
for i in $(seq 0 12); do
  dial 22 $((180 - i * 15)) "$BLUE" "/tmp/acc-f$i.png"
  im -size 22x22 xc:"$BG" "/tmp/acc-f$i.png" -composite "/tmp/acc-f$i.png"
  frames+=("/tmp/acc-f$i.png")
done
im "${frames[@]}" -append -type truecolor BMP3:toolbar_speedometer.bmp
im -size 212x30 gradient:'#FDFDFD'-'#D9DEE5' -fill none -stroke "$GREY" -draw "rectangle 0,0 211,29" \
   -fill "$GREY" -stroke none -draw "rectangle 3,8 4,21" -draw "rectangle 7,8 8,21" \
   -type truecolor BMP3:toolbar_background.bmp
states() {  # width height label out
  local w=$1 h=$2 label=$3 out=$4 parts=()
  for fill in '#E6E9EE' '#FFFFFF' '#C9D3DF'; do
    im -size ${w}x${h} xc:"$fill" -fill none -stroke "$GREY" -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 3,3" \
       -fill "$DARK" -stroke none -font DejaVu-Sans -pointsize $((h / 2)) -gravity center -annotate +0+0 "$label" \
       "/tmp/acc-s-$fill.png"
    parts+=("/tmp/acc-s-$fill.png")
  done
  im "${parts[@]}" -append -type truecolor "BMP3:$out"
}
states 19 18 'x' toolbar_close.bmp
states 88 24 'Menu' toolbar_menu.bmp

# Notifier: 272 background, 273 the row picture, 274 close (3 states), 275 link button.
im -size 240x180 gradient:'#FFFFFF'-'#DCE6F2' -fill "$BLUE" -draw "rectangle 0,0 239,40" \
   -fill white -font DejaVu-Sans-Bold -pointsize 14 -annotate +12+26 'Driftwell' \
   -fill none -stroke "$GREY" -draw "rectangle 0,0 239,179" -type truecolor BMP3:notifier_background.bmp
im -size 18x16 xc:'#DCE6F2' -fill "$BLUE" -draw "polygon 4,3 14,8 4,13" -type truecolor BMP3:notifier_row.bmp
states 39 18 'x' notifier_close.bmp
im -size 33x16 xc:'#DCE6F2' -fill "$BLUE" -font DejaVu-Sans -pointsize 9 -gravity center -annotate +0+0 'Go' \
   -type truecolor BMP3:notifier_go.bmp

# Cursors: an ICO whose header says "cursor" (type 2) and whose entry carries the hot spot.
cursor() {  # drawing hotx hoty out
  im -size 32x32 xc:none -fill white -stroke black -strokewidth 1 -draw "$1" -colors 16 /tmp/acc-cur.ico
  python3 - "$2" "$3" "$4" <<'PY'
import struct, sys
hx, hy, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
data = bytearray(open("/tmp/acc-cur.ico", "rb").read())
struct.pack_into("<H", data, 2, 2)
struct.pack_into("<HH", data, 6 + 4, hx, hy)
open(out, "wb").write(bytes(data))
PY
}
cursor "polygon 15,1 20,7 17,7 17,14 24,14 24,11 30,16 24,21 24,18 17,18 17,25 20,25 15,30 10,25 13,25 13,18 6,18 6,21 1,16 6,11 6,14 13,14 13,7 10,7" 15 15 grip.cur
cursor "roundrectangle 7,10 24,28 4,4" 15 18 drag.cur
cursor "polygon 10,2 14,2 14,12 24,14 24,26 20,30 12,30 6,20 10,18" 11 2 hand.cur
rm -f /tmp/acc-*.png /tmp/acc-*.ico
