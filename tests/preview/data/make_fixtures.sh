#!/usr/bin/env bash
# Makes the small preview fixtures committed beside this script.  Needs ghostscript, lame,
# zip and python3 (Debian packages); run it from anywhere.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A picture: a few coloured shapes drawn in PostScript, rendered by ghostscript.
cat > "$tmp/pic.ps" <<'PS'
%!PS
<< /PageSize [160 120] >> setpagedevice
1 1 1 setrgbcolor 0 0 160 120 rectfill
0.1 0.4 0.8 setrgbcolor 10 10 80 60 rectfill
0.9 0.3 0.1 setrgbcolor 110 60 35 0 360 arc fill
0 0.6 0.2 setrgbcolor 20 80 moveto 70 110 lineto 90 80 lineto closepath fill
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -dJPEGQ=80 -r72 -sOutputFile=photo.jpg "$tmp/pic.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile=drawing.png "$tmp/pic.ps"
# The same PNG under a name without extension: recognised by its content.
cp drawing.png picture_noext

# A one-page PDF with a heading and a paragraph.
cat > "$tmp/doc.ps" <<'PS'
%!PS
<< /PageSize [420 297] >> setpagedevice
/Helvetica-Bold findfont 22 scalefont setfont
30 250 moveto (Holiday photos 2025) show
/Helvetica findfont 12 scalefont setfont
30 220 moveto (A list of the pictures taken in Norway, with dates.) show
30 200 moveto (1. Fjord at sunrise, 12 July) show
30 185 moveto (2. Harbour in Bergen, 14 July) show
0.2 0.5 0.8 setrgbcolor 30 40 360 120 rectstroke
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=report.pdf "$tmp/doc.ps"

# Half a second of a 440 Hz tone as MP3.
python3 - "$tmp/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050))) for i in range(11025)))
PY
lame --quiet -b 32 "$tmp/tone.wav" tone.mp3

# A Word document with three paragraphs.
mkdir -p "$tmp/docx/_rels" "$tmp/docx/word"
cat > "$tmp/docx/[Content_Types].xml" <<'X'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>
X
cat > "$tmp/docx/_rels/.rels" <<'X'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>
X
cat > "$tmp/docx/word/document.xml" <<'X'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Minutes of the March meeting</w:t></w:r></w:p><w:p><w:r><w:t xml:space="preserve">Present: Anna, </w:t></w:r><w:r><w:t>Ben &amp; Carla</w:t></w:r></w:p><w:p><w:r><w:t>Budget</w:t></w:r><w:r><w:tab/><w:t>approved</w:t></w:r></w:p></w:body></w:document>
X
rm -f minutes.docx
(cd "$tmp/docx" && zip -q -X -r "$OLDPWD/minutes.docx" '[Content_Types].xml' _rels word)
ls -l photo.jpg drawing.png picture_noext report.pdf tone.mp3 minutes.docx
