#!/usr/bin/env bash
# ansible-test sanity on the collection, with Debian's ansible-core and without a network: the
# collection is copied under .../ansible_collections/tarvik/scsi, as ansible-test wants it. The
# tests that bring their own Python packages get, in place of the virtual environment that
# ansible-test would fill from the network, one that sees Debian's packages (python3-yaml,
# python3-jinja2, python3-voluptuous, pylint, pycodestyle, yamllint); the containers' tests and the
# other languages' linters (pslint) are left out.
#
#   ansible/tests/sanity.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/tarvik-sanity-XXXXXX)
trap 'rm -rf "$work"' EXIT
collection=$work/ansible_collections/tarvik/scsi
mkdir -p "$(dirname "$collection")"
cp -r "$src/ansible" "$collection"
find "$collection" -name __pycache__ -prune -exec rm -rf {} +
cd "$collection"
python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# A virtual environment where ansible-test looks for one: Debian's packages, and the marks of a
# finished installation.
prime() {
  rm -rf "$1"
  /usr/bin/python3 -m venv --system-site-packages --without-pip "$1"
  echo true >"$1/meta.yaml.json"
  touch "$1/marker.txt"
}

tests=(action-plugin-docs ansible-doc changelog compile empty-init future-import-boilerplate ignores import
       line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys
       no-dict-itervalues no-get-exception no-illegal-filenames no-main-display no-smart-quotes
       no-unicode-literals pep8 pylint replace-urlopen runtime-metadata shebang shellcheck symlinks
       use-argspec-type-path use-compat-six validate-modules yamllint)
passed=0
for test in "${tests[@]}"; do
  for attempt in 1 2 3 4 5; do
    status=0
    out=$(ansible-test sanity --color no --python "$python" --python-interpreter /usr/bin/python3 --test "$test" 2>&1) || status=$?
    venv=$(sed -n 's/^FATAL: Python .* at "\(.*\)\/bin\/python" does not have pip available\.$/\1/p' <<<"$out")
    if [ "$status" -eq 0 ] || [ -z "$venv" ] || [ "$attempt" -ge 5 ]; then break; fi
    prime "$venv"
  done
  if [ "$status" -ne 0 ]; then
    echo "sanity: $test failed:" >&2
    grep -v 'Using locale' <<<"$out" >&2
    exit 1
  fi
  passed=$((passed + 1))
done
echo "sanity: ${tests[*]}"
echo "sanity: $passed passed, 0 failed"
