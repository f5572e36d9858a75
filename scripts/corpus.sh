# Sourced by the scripts that measure on real music. `corpus_music` puts the Debian package
# singularity-music (a free game soundtrack, OGG) in $ORBANE_CORPUS_DIR (default build-corpus/),
# fetched from the package registry with apt-get download the first time only, and prints the
# folder that holds its tracks. `need_files NAME FILE...` stops with a message when a file is
# missing.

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

need_files() {
  local name="$1"; shift
  local f
  for f in "$@"; do
    [ -e "$f" ] || { echo "$name: $f not found; build first (see its usage line)" >&2; exit 1; }
  done
}
