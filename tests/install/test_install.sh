#!/usr/bin/env bash
# Lays out an installation folder twice and checks that the second install keeps the teacher's
# catalog and books, and that every delivered sound row names a delivered file.
set -euo pipefail
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$root" >/dev/null

[ -x "$root/QBT_Publish" ] || fail "QBT_Publish missing"
[ -x "$root/QBT_PictureWorker" ] || fail "QBT_PictureWorker missing"
[ -x "$root/QBT_Export" ] || fail "QBT_Export missing"
[ -x "$root/QBT_Share" ] || fail "QBT_Share missing"
[ -x "$root/QBT_VoiceWorker" ] || fail "QBT_VoiceWorker missing"
[ -d "$root/MyBooks" ] || fail "MyBooks missing"
[ -f "$root/ebookObj/content/blank.jpg" ] || fail "cover missing"
[ -f "$root/ebookObj/content/file/toolsound/chagPage.mp3" ] || fail "page-turn sound missing"
[ -x "$root/ebookObj/eBook" ] || fail "player missing or not executable"
# The teaching guide: every page's pictures and links are there.
[ -f "$root/help/index.html" ] || fail "teaching guide missing"
for page in "$root"/help/*.html; do
  for target in $(grep -o -E '(src|href)="[^"#:]+"' "$page" | sed -E 's/^(src|href)="//; s/"$//'); do
    [ -s "$root/help/$target" ] || fail "$(basename "$page") names $target, which is not installed"
  done
done
db="$root/Database/QBDATA.db"
[ "$(sqlite3 "$db" "select SOUND_ID from EBOOK_C01 order by SORT_ID,SOUND_ID limit 1")" = 1 ] \
  || fail "sound 1 is not the first sound"
while IFS= read -r f; do
  [ -s "$root/Sound/$f" ] || fail "sound file $f missing"
done < <(sqlite3 "$db" "select SOUND_FILE from EBOOK_C01")

sqlite3 "$db" "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) values ('202612120001','老師的分類',1)"
mkdir -p "$root/MyBooks/202612120001"
echo photo > "$root/MyBooks/202612120001/20261212000100001.jpg"

cmake --install "$build" --prefix "$root" >/dev/null

[ "$(sqlite3 "$db" "select EBOOK_KIND_DESC from EBOOK_M01")" = "老師的分類" ] || fail "catalog replaced"
[ "$(cat "$root/MyBooks/202612120001/20261212000100001.jpg")" = photo ] || fail "books touched"
[ ! -e "$db.new" ] || fail "temporary catalog left behind"
echo "install keeps the catalog and the books"
