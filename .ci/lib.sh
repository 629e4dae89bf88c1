# Shared by the CI scripts (sourced, from the source folder): a heading with
# the time for each step, and a failure that ends the script.
step() { printf '\n=== %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
