#!/usr/bin/env bash
# The pure folders include no Qt, SDL or X11, and of the system's own headers
# only those their READMEs name: any C++ standard header, then per folder the
# list below. Of the project's own folders each includes only those below it
# (no arrow back up), and document/ reads no environment and starts no
# thread. A header or call outside its list fails the test with its file.
#   check_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# Beyond the C++ standard library (headers without ".h" or "/").
declare -A allowed=(
  [speech]=""
  [reader]="unistd.h sys/syscall.h sys/resource.h"
  [bookcache]="unistd.h fcntl.h sys/stat.h sys/mman.h signal.h"
  [document]="unistd.h fcntl.h sys/stat.h sys/file.h zip.h
              libxml/xmlreader.h libxml/xmlIO.h libxml/parserInternals.h libxml/HTMLparser.h"
)

# The project's folders each may include ("folder/header.h").
declare -A below=(
  [speech]="speech"
  [document]="document"
  [bookcache]="bookcache document"
  [reader]="reader bookcache document speech sounds platform device"
)

status=0
for folder in speech reader bookcache document; do
  while IFS=: read -r file line header; do
    header="${header#*<}"
    header="${header%%>*}"
    case "$header" in
      Q* | SDL* | X11/*)
        echo "$file:$line: <$header>: no Qt, SDL or X11 in $folder/"
        status=1
        continue
        ;;
    esac
    [[ "$header" != *.h && "$header" != */* ]] && continue  # the C++ standard library
    if [[ " ${allowed[$folder]//$'\n'/ } " != *" $header "* ]]; then
      echo "$file:$line: <$header> is not among the system headers $folder/README.md names"
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$folder"/*.cpp "$folder"/*.h)

  while IFS=: read -r file line header; do
    header="${header#*\"}"
    header="${header%%\"*}"
    if [[ "$header" == */* && " ${below[$folder]} " != *" ${header%%/*} "* ]]; then
      echo "$file:$line: \"$header\": $folder/ includes only from ${below[$folder]}"
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder"/*.cpp "$folder"/*.h)
done

# document/ is handed its files: the environment and threads are its callers'.
if grep -Hn 'getenv\|std::thread\|std::async\|pthread_create' document/*.cpp document/*.h; then
  echo "document/ reads no environment and starts no thread"
  status=1
fi
exit "$status"
