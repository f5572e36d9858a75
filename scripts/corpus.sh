# Sourced by the scripts that measure on real music. `corpus_music` puts the Debian package
# singularity-music (a free game soundtrack, OGG) in $ORBANE_CORPUS_DIR (default build-corpus/),
# fetched from the package registry with apt-get download the first time only, and prints the
# folder that holds its tracks. `corpus_excerpt ASSESS TRACK OUT` writes the part of a track the
# measurements use: 60 s from 30 s in, or the whole of a track shorter than 90 s. `need_files
# NAME FILE...` stops with a message when a file is missing.

corpus_music() {
  local corpus="${ORBANE_CORPUS_DIR:-$PWD/build-corpus}"
  local music="$corpus/x/usr/share/games/singularity/music"
  if [ ! -d "$music" ]; then
    mkdir -p "$corpus"
    # Unpacked beside and renamed when complete: an interrupted run leaves no half corpus behind.
    (cd "$corpus" && rm -rf x.partial singularity-music_*.deb && apt-get download singularity-music >/dev/null \
      && dpkg-deb -x singularity-music_*.deb x.partial && rm -rf x && mv x.partial x) || return 1
  fi
  echo "$music"
}

corpus_excerpt() {
  local assess="$1" track="$2" out="$3" length
  length="$("$assess" length "$track")"
  if awk -v l="$length" 'BEGIN { exit !(l >= 90) }'; then
    "$assess" cut "$track" "$out" 30 60
  else
    "$assess" cut "$track" "$out" 0 "$length"
  fi
}

need_files() {
  local name="$1"; shift
  local f
  for f in "$@"; do
    [ -e "$f" ] || { echo "$name: $f not found; build first (see its usage line)" >&2; exit 1; }
  done
}
