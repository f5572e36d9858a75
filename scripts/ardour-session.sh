#!/usr/bin/env bash
# Learned settings in an Ardour session: the VST3 in Ardour 7 (headless, ardour7-lua with its
# dummy audio backend) saves and reloads what Learn set.
#
# orbane-learn-check learns on 30 s of a real track (the Debian package singularity-music) inside
# the plug-in and applies the result as the editor's Apply does; the values the plug-in then
# holds are set on Orbane.vst3 in a new Ardour session, which is saved and closed. A second
# ardour7-lua run loads the session and reads every parameter back: all must be as learned.
#
# Usage: scripts/ardour-session.sh [build-dir]   (default build-test/: a build with the test
#        hooks, as scripts/test.sh makes it). Needs Debian's ardour package (Ardour 7); installs
#        nothing. Ardour runs with a HOME of its own in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build-test}"
vst3="$build/Orbane_artefacts/Release/VST3/Orbane.vst3"
check="$build/tests/binding/orbane-learn-check"
plugin="$build/binding/Orbane.clap"
assess="$build/tools/orbane-assess"
need_files ardour-session "$vst3" "$check" "$plugin" "$assess"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua >/dev/null && [ -x "$scanner" ] || { echo "ardour-session: needs Ardour 7 (apt-get install ardour)" >&2; exit 1; }

music="$(corpus_music)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
cp -r "$vst3" "$HOME/.vst3/"
# Ardour 7.3's own AVX-512 mixing corrupts its heap; these flags keep it off.
grep -q avx512f /proc/cpuinfo && export ARDOUR_FPU_FLAGS=95
# A headless session lists only the VST3 plug-ins that Ardour's scanner has indexed and its scan
# log names (what the GUI's plug-in scan leaves behind).
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Orbane.vst3"
mkdir -p "$HOME/.config/ardour7/plugin_metadata"
cat >"$HOME/.config/ardour7/plugin_metadata/scan_log" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PluginScanLog version="1">
  <PluginScanLogEntry type="VST3" path="$HOME/.vst3/Orbane.vst3" scan-log="" scan-result="0"/>
</PluginScanLog>
EOF

track="Coherence"
"$assess" cut "$music/$track.ogg" "$work/in.wav" 30 30
"$check" --plugin "$plugin" "$work/in.wav" "$work/learned.state" >"$work/learned.txt"
applied="$(sed -n 1p "$work/learned.txt")"
[ "$applied" -gt 0 ] || { echo "ardour-session: learn found nothing to apply on $track" >&2; exit 1; }

# name -> normalised value, as the plug-in holds them after Apply.
{
  echo "learned = {"
  tail -n +2 "$work/learned.txt" | while IFS=$'\t' read -r index name value; do
    printf '  ["%s"] = %s,\n' "$name" "$value"
  done
  echo "}"
} >"$work/learned.lua"

cat >"$work/create.lua" <<EOF
dofile ("$work/learned.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$work/session", "orbane", 48000), "cannot create the session")
local tracks = Session:new_audio_track (2, 2, nil, 1, "mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local proc = ARDOUR.LuaAPI.new_plugin (Session, "Orbane", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "Orbane.vst3 not found")
tracks:front ():add_processor_by_index (proc, 0, nil, true)
local plugin = proc:to_insert ():plugin (0)
local set = 0
for i = 0, plugin:parameter_count () - 1 do
  local v = learned[plugin:parameter_label (i)]
  if plugin:parameter_is_input (i) and v ~= nil then
    ARDOUR.LuaAPI.set_processor_param (proc, i, v)
    set = set + 1
  end
end
print ("set", set)
Session:save_state ("")
close_session ()
EOF

cat >"$work/reload.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$work/session", "orbane"), "cannot load the session")
local proc = Session:route_by_name ("mix"):nth_plugin (0)
assert (not proc:isnil (), "the session lost the plug-in")
local plugin = proc:to_insert ():plugin (0)
for i = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_input (i) then
    print (string.format ("param\t%s\t%.9g", plugin:parameter_label (i), ARDOUR.LuaAPI.get_processor_param (proc, i, true)))
  end
end
close_session ()
EOF

ardour7-lua "$work/create.lua" >"$work/create.log" 2>&1 || { cat "$work/create.log" >&2; exit 1; }
ardour7-lua "$work/reload.lua" >"$work/reload.log" 2>&1 || { cat "$work/reload.log" >&2; exit 1; }
set_count="$(awk '$1 == "set" { print $2 }' "$work/create.log")"

# Every parameter as learned, within the float a session file stores.
awk -F'\t' -v applied="$applied" -v set="$set_count" '
  FNR == NR { if (FNR > 1) learned[$2] = $3; next }
  $1 == "param" { n++; if (!($2 in learned)) { print "unknown parameter " $2; bad++ }
                  else if (($3 - learned[$2]) ^ 2 > 1e-12) { print $2 ": learned " learned[$2] ", reloaded " $3; bad++ } }
  END { printf "Ardour 7 session with Orbane.vst3: %d values learned and applied in the plug-in, %d parameters set in the session, %d read back after reloading, %d differ\n", applied, set, n, bad
        exit (n == 0 || bad > 0) }' "$work/learned.txt" "$work/reload.log"
