# Sourced by run-wine-tests: the case "names".
#
# One archive for each kind of name that the launcher refuses (written by
# make-test-archive, since the tool lets none of them out), then an archive
# of nested folders that is fine. Under Wine the launcher must refuse each
# without a crash, write nothing outside the game folder, install the good
# archive, and stop with the update reported incomplete instead of starting
# the client; Cancel then ends it.
case_names() {
  local rel=$work/release-names src=$work/src/names
  mkdir -p "$src/good/maps/deep"
  printf 'good\n' >"$src/good/maps/deep/good.txt"
  printf 'refused\n' >"$src/refused.txt"
  "$tool" publish --out "$rel" --server "127.0.0.1:${ports[0]}" --run stub-client.exe \
    --run-outside good.pak="$src/good" \
    >"$work/publish-names.log" 2>&1 || { cat "$work/publish-names.log"; return 1; }
  local kinds=('..\outside.txt' quorvel.bug halvoran.lc TMPhalvoran.lc QUORVEL.BUG $'bad\x01name'
               CON aux.txt nul.dat 'trail. ' 'a.txt:ads' 'a<b')
  local commands="server 127.0.0.1:${ports[0]}"$'\n' i
  for i in "${!kinds[@]}"; do
    "$make_archive" "$rel/$("$tool" name "names$i.pak")" "names$i.pak" \
      "${kinds[$i]}=$src/refused.txt" "after.txt=$src/refused.txt" || return 1
    commands+="win32-x86-update names$i.pak"$'\n'
  done
  printf '%swin32-x86-update good.pak\nrun stub-client.exe\n' "$commands" >"$rel/halvoran.lc"
  serve "$rel"

  local dir
  dir=$(game game-names)
  launch "$dir"
  local fatal='Fatal: Update incomplete: could not install ..\outside.txt from names0.pak'
  if ! wait_for 90 log_has "$dir" "$fatal"; then
    echo "no incomplete-update stop; the log ends:"
    tail -5 "$dir/quorvel.bug"
    finish "$dir"
    return 1
  fi
  local ok=0
  sleep 1
  ended "$dir" && { echo "the launcher ended at the fatal stop (exit $(cat "$dir/exit-code"))"; ok=1; }
  for i in "${!kinds[@]}"; do
    grep -qF "from names$i.pak: Unsafe file name" "$dir/quorvel.bug" ||
      { echo "no refusal of names$i.pak in the log"; ok=1; }
  done
  log_has "$dir" 'Warning: Could not extract bad\x01name from names5.pak' ||
    { echo "the control character is not shown escaped"; ok=1; }
  ! grep -q $'\x01' "$dir/quorvel.bug" || { echo "a control character logged raw"; ok=1; }
  cmp -s "$src/good/maps/deep/good.txt" "$dir/maps/deep/good.txt" ||
    { echo "the good archive was not installed"; ok=1; }
  [ ! -e "$work/outside.txt" ] || { echo "an entry was written outside the folder"; ok=1; }
  [ ! -e "$dir/after.txt" ] || { echo "an archive went on after its refused entry"; ok=1; }
  ! grep -qF refused "$dir/quorvel.bug" "$dir/halvoran.lc" ||
    { echo "the launcher's own files were overwritten"; ok=1; }
  [ ! -e "$dir/stub-client.txt" ] || { echo "the client was started"; ok=1; }

  probe dialog "$work/probe-names.txt"
  expect "$work/probe-names.txt" text-1006 "$fatal" || ok=1
  click "$work/probe-names.txt" cancel
  finish "$dir" || return 1
  [ "$(cat "$dir/exit-code")" = 0 ] || { echo "exit code after Cancel $(cat "$dir/exit-code")"; ok=1; }
  return $ok
}
