# What the shapes of scaling.d share; a shape sources it at its head. The helpers serve `gen`, which
# runs in the shell that sourced the shape (`run` is taken alone into a shell of its own).

# py_write <n> <expression> <file>: writes the text of a Python expression in the size n to <file>,
# creating its folder.
py_write() {
  mkdir -p "$(dirname "$3")"
  python3 -c "import sys; n = int(sys.argv[1]); sys.stdout.write($2)" "$1" >"$3"
}

# fake_program <file> <body>: an executable sh script of that body, its folder created.
fake_program() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}

# gen_tree <dir>: what gen needs around a CHANGELOG.md: the folder of its pages, a cargo in
# <dir>/bin that builds nothing and a built vek in <dir>/target that prints its usage.
gen_tree() {
  mkdir -p "$1/docs-site/src/cli"
  fake_program "$1/bin/cargo" 'exit 0'
  fake_program "$1/target/debug/vek" 'echo "Usage: vek"'
}

# docs_bundle_tree <dir>: what docs-bundle needs besides SUMMARY.md: an index linking to the full
# export, the schema it copies, and an mdbook in <dir>/bin that builds nothing.
docs_bundle_tree() {
  mkdir -p "$1/docs-site/src" "$1/crates/vek-runtime"
  echo '- [Everything](/llms-full.txt)' >"$1/docs-site/llms.txt"
  echo '{}' >"$1/crates/vek-runtime/manifest.schema.json"
  fake_program "$1/bin/mdbook" 'exit 0'
}

# tracked_workspace <dir> <cargo body>: every file under <dir>/ws tracked in a git work tree there, and
# a cargo in <dir>/bin of that body (what the workspace's metadata query prints).
tracked_workspace() {
  fake_program "$1/bin/cargo" "$2"
  git -C "$1/ws" init -q && git -C "$1/ws" add .
}
