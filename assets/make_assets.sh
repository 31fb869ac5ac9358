#!/usr/bin/env bash
# Re-creates the bundled sounds, the default cover picture and the player placeholder.
# Needs: sox (with MP3 support: libsox-fmt-mp3) and ImageMagick 6 (convert).
set -euo pipefail

cd "$(dirname "$0")"
SND=Sound
OBJ=ebookObj
CONVERT=${CONVERT:-/usr/bin/convert}
mkdir -p "$SND" "$OBJ/content/file/toolsound"

# All sounds: repeatable noise (-R), mono 44.1 kHz, 64 kbit/s MP3, peak well below full scale.
mk() { local out=$1; shift; sox -R -n -r 44100 -c 1 -C 64 "$SND/$out" "$@"; }

# page_turn: soft paper "swish" - band-limited pink noise, quick rise, gliding upward, gentle fade.
mk page_turn.mp3 synth 0.5 pinknoise \
  highpass 700 lowpass 4500 bend 0,600,0.4 fade q 0.06 0.5 0.38 gain -n -4

# wind_chime: five bright pentatonic sine bells struck one after another, ringing out softly.
mk wind_chime.mp3 synth 1.3 sine 2093 sine 1568 sine 1760 sine 2349 sine 2637 \
  fade l 0.005 1.3 1.25 delay 0 0.12 0.26 0.38 0.5 remix - pad 0 0.1 gain -n -5

# xylophone: rising C5-E5-G5 figure, each note a wooden-sounding fundamental plus a quiet 4th partial.
mk xylophone.mp3 synth 0.45 sine 523.25 sine 2093 sine 659.25 sine 2637 sine 783.99 sine 3136 \
  fade l 0.003 0.45 0.43 delay 0 0 0.18 0.18 0.36 0.36 \
  remix 1v0.8,2v0.15,3v0.8,4v0.15,5v0.8,6v0.15 pad 0 0.1 gain -n -4

# water_drop: "plip" - fast exponential upward sine glide with a very quick decay and a tiny echo.
mk water_drop.mp3 synth 0.14 sine 550/1700 fade q 0.003 0.14 0.12 \
  pad 0 0.2 echo 0.8 0.6 60 0.25 gain -n -4

# little_bell: one small bell "ding" - E6 with a bell-like inharmonic overtone, long soft decay.
mk little_bell.mp3 synth 1.4 sine 1318.5 sine 2637 sine 3639 sine 5420 \
  fade l 0.004 1.4 1.35 remix 1v0.6,2v0.25,3v0.2,4v0.08 gain -n -5

# chagPage: the default page-turn sound of every package, same file as page_turn.
cp "$SND/page_turn.mp3" "$OBJ/content/file/toolsound/chagPage.mp3"

# blank.jpg: cover picture - cream page, rounded orange frame, deep-blue band, yellow/orange stars and dots.
star() { # star CX CY R -> polygon points of a five-pointed star
  awk -v x="$1" -v y="$2" -v r="$3" 'BEGIN { for (i = 0; i < 10; i++) {
    a = -1.5707963 + i * 0.6283185; k = (i % 2) ? r * 0.45 : r
    printf "%.1f,%.1f ", x + k * cos(a), y + k * sin(a) } }'
}
"$CONVERT" -size 1024x750 xc:'#FBF6EC' \
  -fill none -stroke '#F0B48E' -strokewidth 3 -draw 'roundrectangle 60,60 963,689 30,30' \
  -stroke none \
  -fill '#1F3A68' -draw 'rectangle 44,470 979,600' \
  -fill '#F7E3C8' -draw 'circle 800,230 800,330' \
  -fill '#F4B942' -draw "polygon $(star 200 190 60)" -draw "polygon $(star 330 300 34)" \
                  -draw "polygon $(star 610 150 28)" -draw "polygon $(star 800 230 54)" \
  -fill '#FBF6EC' -draw "polygon $(star 180 535 22)" -draw "polygon $(star 520 530 16)" \
                  -draw "polygon $(star 860 540 24)" \
  -fill '#F4B942' -draw 'circle 340,535 340,543' -draw 'circle 700,545 700,552' \
  -fill '#E07A3F' -draw 'circle 470,180 470,192' -draw 'circle 120,360 120,370' \
                  -draw 'circle 930,400 930,410' -draw 'circle 560,400 560,408' \
  -fill '#7FB7A4' -draw 'circle 420,390 420,400' -draw 'circle 660,300 660,312' \
                  -draw 'circle 250,660 250,670' -draw 'circle 780,665 780,675' \
  -fill none -stroke '#E07A3F' -strokewidth 16 -draw 'roundrectangle 36,36 987,713 44,44' \
  -strip -sampling-factor 2x2 -quality 90 "$OBJ/content/blank.jpg"

# eBook itself is built from player/ and installed into ebookObj/ by the build.
