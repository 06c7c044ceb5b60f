#!/usr/bin/env bash
# The suite's main job, end to end on a fresh machine folder: set up the
# machine, install the suite's printer and keep it paused, print a generated
# three-page job to it, convert the job with the PDF engine (folvane.mypdf),
# which signs it, and show the encrypted PDF: its encryption, its text and
# its signature.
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
# What this script puts in the machine folder itself (the demo pages, the
# loopback mail server's messages with the PDF) is the account's alone, as
# everything the suite creates there.
umask 077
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

# The engine signs a conversion itself when its `digisign` is on, which
# creator switches on when `sign` (the user's setting, else the machine's)
# is a number above 0.
sign_setting() { "$WINHOST" reg query "$1" /v sign 2>/dev/null | awk '$1 == "sign" { print $3 }'; }
SIGN=$(sign_setting 'HKCU\SOFTWARE\Nuvexa\pdf')
[ -n "$SIGN" ] || SIGN=$(sign_setting 'HKLM\SOFTWARE\Nuvexa\pdf')
DIGISIGN=false
if [[ "$SIGN" =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] && (( SIGN > 0 )); then DIGISIGN=true; fi

echo
echo "== job $JOB converted by the engine (digisign $DIGISIGN)"
mkdir -p "$NUVEXA_MACHINE/drive_c/Nuvexa/out"
OUT='C:\Nuvexa\out\quarterly-report.pdf'
"$WINHOST" com folvane.mypdf dpi=600 jobpagesize=9 oriantation=1 digisign="$DIGISIGN" \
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

# The signature the engine made during the conversion.
echo
echo "== the signature"
SIG=$(pdfsig "$PDF")
echo "$SIG"
grep -q "Signature is Valid." <<<"$SIG"

# ---- creator files and mails a job ---------------------------------------
echo
echo "== creator: the automatic road, filed and mailed to a loopback SMTP server"
cmake --build "$BUILD_DIR" -j "$(nproc)" --target creator cdo tessiro dravink
"$WINHOST" setup >/dev/null  # installs creator and cdo.dll beside the rest
INSTALL="$NUVEXA_MACHINE/drive_c/Program Files/Nuvexa"
MAILDIR="$NUVEXA_MACHINE/smtp"
mkdir -p "$MAILDIR"
/usr/bin/python3 -Es platform/mail/tests/smtp_server.py --dir "$MAILDIR" >"$MAILDIR/server.log" 2>&1 &
SMTP_PID=$!
CREATOR_PID=
trap 'kill $CREATOR_PID $SMTP_PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$MAILDIR/port" ] && break; sleep 0.1; done
SMTP_PORT=$(cat "$MAILDIR/port")
echo "SMTP server (process $SMTP_PID) on 127.0.0.1:$SMTP_PORT"

SETTINGS='HKLM\SOFTWARE\Nuvexa\pdf'
reg_sz() { "$WINHOST" reg add "$SETTINGS" /v "$1" /t REG_SZ /d "$2" /f >/dev/null; }
reg_dword() { "$WINHOST" reg add "$SETTINGS" /v "$1" /t REG_DWORD /d "$2" /f >/dev/null; }
reg_sz pdfpath 'C:\Nuvexa\filed\'
reg_dword save2folder 1
reg_dword mail 1
reg_sz server 127.0.0.1
reg_dword port "$SMTP_PORT"
reg_sz email 'pdf@example.org'
reg_sz to 'office@example.org'
reg_sz subject 'Your PDF'
reg_dword intervall 5000
reg_dword debug 1
printf '[user]\r\nalice=alice@example.org\r\n' >"$INSTALL/user.ini"

# The job converted above stays in the queue; creator gets a queue of its own.
"$WINHOST" run "rundll32 printui.dll,PrintUIEntry /Xs /q /n \"$PRINTER\" status purge" --wait
QT_QPA_PLATFORM=offscreen "$INSTALL/creator" install
JOB=$("$WINHOST" print --printer "$PRINTER" --document "Microsoft Word - Offer.docx" --user alice \
        --paper 9 --orientation 1 --dpi 600 "$PAGES/page1.emf" "$PAGES/page2.emf")
echo "job $JOB printed by alice"
QT_QPA_PLATFORM=offscreen "$INSTALL/creator" auto &
CREATOR_PID=$!
echo "creator auto (process $CREATOR_PID) is watching the queue"
for _ in $(seq 600); do [ -e "$MAILDIR/mail/0001/done" ] && break; sleep 0.1; done
test -e "$MAILDIR/mail/0001/done"
kill "$CREATOR_PID"
wait "$CREATOR_PID" 2>/dev/null || true
kill "$SMTP_PID"
wait "$SMTP_PID" 2>/dev/null || true
trap - EXIT
echo "creator and the SMTP server ended"

FILED="$NUVEXA_MACHINE/drive_c/Nuvexa/filed/alice/$PRINTER"
echo
echo "-- filed in C:\\Nuvexa\\filed\\alice\\$PRINTER\\"
ls "$FILED"
"$WINHOST" jobs "$PRINTER"
FILED_PDF=$(ls "$FILED"/*.pdf)
echo
echo "-- encryption of the filed PDF"
qpdf --show-encryption "$FILED_PDF"
echo
echo "-- the job information file"
cat "$FILED"/*.ini
echo
echo "-- the mail received"
cat "$MAILDIR/mail/0001/envelope"
grep -E '^(From|To|Subject):' "$MAILDIR/mail/0001/headers"
echo "attachments:"
ls -l "$MAILDIR/mail/0001/attachments"
qpdf --check "$MAILDIR/mail/0001/attachments/"*.pdf | grep -E "^(PDF Version|No syntax)"
