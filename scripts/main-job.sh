#!/usr/bin/env bash
# The suite's main job, end to end on a fresh machine folder: set up the
# machine, install the suite's printer and keep it paused, print a generated
# three-page job to it, convert the job with the PDF engine (folvane.mypdf)
# and show the encrypted PDF: its encryption and its text.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${NUVEXA_BUILD:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# winhost and the COM libraries of the road (those that exist in this tree).
targets=(winhost)
available=$(cmake --build "$BUILD_DIR" --target help 2>/dev/null | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
for t in folvane pdfdraw pdfproc tessiro nuvexapdf capicom; do
  if grep -qx "$t" <<<"$available"; then targets+=("$t"); fi
done
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"

# The job's own machine folder, made afresh on every run. A machine folder
# that the caller's NUVEXA_MACHINE names is never the one wiped here.
export NUVEXA_MACHINE="$PWD/machine"
rm -rf "$NUVEXA_MACHINE"
WINHOST="$BUILD_DIR/bin/winhost"
PRINTER="Nuvexa Postscript Printer"

echo "== set-up of the machine folder $NUVEXA_MACHINE"
"$WINHOST" setup

echo
echo "== the suite's printer, installed from its INF file and paused"
"$WINHOST" run "rundll32 printui.dll,PrintUIEntry /if /f C:\\Windows\\inf\\nuvexa.inf /r LPT1: /m \"$PRINTER\" /b \"$PRINTER\"" --wait
"$WINHOST" run "rundll32 printui.dll,PrintUIEntry /Xs /q /n \"$PRINTER\" status pause" --wait

echo
echo "== a three-page document printed to it"
PAGES="$NUVEXA_MACHINE/demo-pages"
mkdir -p "$PAGES"
for i in 1 2 3; do "$WINHOST" emf demo "$PAGES/page$i.emf" "$i" 3; done
JOB=$("$WINHOST" print --printer "$PRINTER" --document "Quarterly report" --user alice \
        --paper 9 --orientation 1 --dpi 600 "$PAGES/page1.emf" "$PAGES/page2.emf" "$PAGES/page3.emf")
"$WINHOST" jobs "$PRINTER"

# Signing: a certificate with its key in the user's store "My", chosen in the
# user's settings, with the visible stamp switched on.
echo
echo "== a signing certificate in the user's store, chosen in the settings"
CONTAINER=$("$WINHOST" cert create "Alice Example" --email alice@example.org --ca-out "$NUVEXA_MACHINE/signing-ca.pem")
"$WINHOST" cert list
"$WINHOST" reg add 'HKCU\SOFTWARE\Nuvexa\pdf' /v UniqueContainerName /t REG_SZ /d "$CONTAINER" /f
"$WINHOST" reg add 'HKCU\SOFTWARE\Nuvexa\pdf' /v sign /t REG_DWORD /d 1 /f
"$WINHOST" reg add 'HKCU\SOFTWARE\Nuvexa\pdf' /v signtext /t REG_DWORD /d 1 /f

echo
echo "== job $JOB converted by the engine"
mkdir -p "$NUVEXA_MACHINE/drive_c/Nuvexa/out"
OUT='C:\Nuvexa\out\quarterly-report.pdf'
"$WINHOST" com folvane.mypdf dpi=600 jobpagesize=9 oriantation=1 \
  convert_job2pdf "$PRINTER" emf "$JOB" "$OUT" keylength
PDF="$NUVEXA_MACHINE/drive_c/Nuvexa/out/quarterly-report.pdf"
test -s "$PDF"

echo
echo "== the PDF: $PDF"
CHECK=$(qpdf --check "$PDF")
grep -E "^(PDF Version|No syntax)" <<<"$CHECK"
echo
echo "-- pages"
INFO=$(pdfinfo -f 1 -l 3 "$PDF")
grep -E "^(Pages|Page +[0-9]+ size|Encrypted):" <<<"$INFO"
echo
echo "-- encryption"
qpdf --show-encryption "$PDF"
echo
echo "-- password record (custom value \"Nuvexa\")"
"$WINHOST" com iSED.QuickPDF loadfromfile "$OUT" CustomValue Nuvexa | tail -2
echo
echo "-- text"
TEXT=$(pdftotext -layout "$PDF" -)
grep -v '^[[:space:]]*$' <<<"$TEXT"

# The signature of the filed PDF. A conversion made with signing on (`sign` 1)
# is signed by the engine already; one made without it is handed to the
# signing class as the engine hands it over.
echo
echo "== the signature"
if ! pdfsig "$PDF" 2>/dev/null | grep -q "Signature #1"; then
  "$WINHOST" com nuvexapdf.edit username=alice pdfpath="$OUT" savepath="$OUT" signit | tail -1
fi
SIG=$(pdfsig "$PDF")
echo "$SIG"
grep -q "Signature is Valid." <<<"$SIG"
