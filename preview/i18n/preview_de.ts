<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>OfficeText</name>
    <message>
        <location filename="../office_text.cpp" line="194"/>
        <source>Only the first %1 rows and %2 columns are shown.</source>
        <translation>Nur die ersten %1 Zeilen und %2 Spalten werden angezeigt.</translation>
    </message>
    <message>
        <location filename="../office_text.cpp" line="211"/>
        <location filename="../office_text.cpp" line="267"/>
        <source>Slide %1</source>
        <translation>Folie %1</translation>
    </message>
    <message>
        <location filename="../office_text.cpp" line="304"/>
        <source>&quot;%1&quot; is not a readable Office or OpenDocument file.</source>
        <translation>„%1“ ist keine lesbare Office- oder OpenDocument-Datei.</translation>
    </message>
    <message>
        <location filename="../office_text.cpp" line="312"/>
        <source>The document &quot;%1&quot; is damaged or of another kind.</source>
        <translation>Das Dokument „%1“ ist beschädigt oder von anderer Art.</translation>
    </message>
</context>
<context>
    <name>FileTypeCategories</name>
    <message>
        <location filename="../file_type_classifier.cpp" line="47"/>
        <source>line %1: %2</source>
        <translation>Zeile %1: %2</translation>
    </message>
    <message>
        <location filename="../file_type_classifier.cpp" line="53"/>
        <source>the file holds no XML document</source>
        <translation>die Datei enthält kein XML-Dokument</translation>
    </message>
    <message>
        <location filename="../file_type_classifier.cpp" line="136"/>
        <source>Cannot read the file-type table &quot;%1&quot;: %2</source>
        <translation>Die Dateitypen-Tabelle „%1“ kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location filename="../file_type_classifier.cpp" line="144"/>
        <source>The file-type table &quot;%1&quot; is damaged: %2</source>
        <translation>Die Dateitypen-Tabelle „%1“ ist beschädigt: %2</translation>
    </message>
</context>
<context>
    <name>undelix::preview::HexView</name>
    <message>
        <location filename="../hex_view.cpp" line="174"/>
        <source>Cannot create &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../hex_view.cpp" line="181"/>
        <source>Saving &quot;%1&quot; was cancelled.</source>
        <translation>Das Speichern von „%1“ wurde abgebrochen.</translation>
    </message>
    <message>
        <location filename="../hex_view.cpp" line="188"/>
        <source>Cannot read the data at offset %1 for &quot;%2&quot;.</source>
        <translation>Die Daten an Position %1 für „%2“ können nicht gelesen werden.</translation>
    </message>
    <message>
        <location filename="../hex_view.cpp" line="193"/>
        <location filename="../hex_view.cpp" line="199"/>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location filename="../hex_view.cpp" line="249"/>
        <source>Offset</source>
        <translation>Offset</translation>
    </message>
    <message>
        <location filename="../hex_view.cpp" line="279"/>
        <source>Reading…</source>
        <translation>Wird gelesen…</translation>
    </message>
</context>
<context>
    <name>undelix::preview::PreviewPane</name>
    <message>
        <location filename="../preview_pane.cpp" line="76"/>
        <source>Cannot create a temporary file in &quot;%1&quot;: %2</source>
        <translation>In „%1“ kann keine temporäre Datei angelegt werden: %2</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="85"/>
        <source>Cannot read the data of &quot;%1&quot; at offset %2.</source>
        <translation>Die Daten von „%1“ können an Position %2 nicht gelesen werden.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="89"/>
        <source>Cannot write the temporary file &quot;%1&quot;: %2</source>
        <translation>Die temporäre Datei „%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="337"/>
        <location filename="../preview_pane.cpp" line="787"/>
        <location filename="../preview_pane.cpp" line="790"/>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="338"/>
        <source>Save selected file</source>
        <translation>Auswahl in Datei speichern</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="339"/>
        <location filename="../preview_pane.cpp" line="797"/>
        <location filename="../preview_pane.cpp" line="802"/>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="340"/>
        <source>Copy selection to clipboard</source>
        <translation>Auswahl in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="341"/>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="342"/>
        <source>Select Preview Mode</source>
        <translation>Vorschaumodus wählen</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="343"/>
        <source>(Automatic)</source>
        <translation>(Automatisch)</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="344"/>
        <source>Hex</source>
        <translation>Hex</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="339"/>
        <source>PDF File</source>
        <translation>PDF-Datei</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="347"/>
        <source>Picture</source>
        <translation>Bild</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="348"/>
        <source>Multimedia File</source>
        <translation>Multimedia-Datei</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="349"/>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="350"/>
        <source>To generate a preview for the selected file, a temporary file must be created.<byte value="xd"/>
<byte value="xd"/>
Do you want to enable previewing?</source>
        <translation>Für die Vorschau der gewählten Datei muss eine temporäre Datei angelegt werden.<byte value="xd"/>
<byte value="xd"/>
Möchten Sie die Vorschau einschalten?</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="353"/>
        <source>Enable Preview</source>
        <translation>Vorschau einschalten</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="354"/>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="354"/>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="356"/>
        <source>Only the first 8 MiB of this file are shown as text. Choose &quot;Hex&quot; in the preview menu to see all of it.</source>
        <translation>Nur die ersten 8 MiB dieser Datei werden als Text angezeigt. Wählen Sie „Hex“ im Vorschaumenü, um alles zu sehen.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="611"/>
        <source>Cannot read the data of &quot;%1&quot;.</source>
        <translation>Die Daten von „%1“ können nicht gelesen werden.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="743"/>
        <source>Media preview is not available: GStreamer, which plays sound and video, could not be loaded. Installing the packages %1 adds it.</source>
        <translation>Die Medienvorschau ist nicht verfügbar: GStreamer, das Ton und Video abspielt, konnte nicht geladen werden. Die Pakete %1 bringen es mit.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="747"/>
        <source>Media preview is not available: GStreamer, which plays sound and video, lacks these parts: %1. Installing the packages %2 adds them.</source>
        <translation>Die Medienvorschau ist nicht verfügbar: GStreamer, das Ton und Video abspielt, fehlen diese Teile: %1. Die Pakete %2 bringen sie mit.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="751"/>
        <source>Choose &quot;Hex&quot; in the preview menu to see the bytes of this file.</source>
        <translation>Wählen Sie „Hex“ im Vorschaumenü, um die Bytes dieser Datei zu sehen.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="765"/>
        <source>Nothing is selected.</source>
        <translation>Es ist nichts ausgewählt.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="798"/>
        <source>The selection is too large for the clipboard (more than %1 MiB). Use &quot;Save&quot; instead.</source>
        <translation>Die Auswahl ist zu groß für die Zwischenablage (mehr als %1 MiB). Verwenden Sie stattdessen „Speichern“.</translation>
    </message>
    <message>
        <location filename="../preview_pane.cpp" line="802"/>
        <source>Cannot read the selected bytes of &quot;%1&quot;.</source>
        <translation>Die ausgewählten Bytes von „%1“ können nicht gelesen werden.</translation>
    </message>
    <message>
        <source>OLE document (Office etc.)</source>
        <translation>OLE-Dokument (Office usw.)</translation>
    </message>
    <message>
        <source>Plain text</source>
        <translation>Reiner Text</translation>
    </message>
    <message>
        <source>Save bytes</source>
        <translation>Bytes speichern</translation>
    </message>
    <message>
        <source>Save the bytes selected in the hex view</source>
        <translation>Die in der Hex-Ansicht markierten Bytes speichern</translation>
    </message>
</context>
<context>
    <name>undelix::preview::ExtensionsDialog</name>
    <message>
        <location filename="../extensions_dialog.cpp" line="25"/>
        <location filename="../extensions_dialog.cpp" line="89"/>
        <source>Filter by Filetype</source>
        <translation>Nach Dateityp filtern</translation>
    </message>
    <message>
        <location filename="../extensions_dialog.cpp" line="31"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../extensions_dialog.cpp" line="32"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../extensions_dialog.cpp" line="38"/>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <location filename="../extensions_dialog.cpp" line="38"/>
        <source>Extension</source>
        <translation>Erweiterung</translation>
    </message>
</context>
</TS>
