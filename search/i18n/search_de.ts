<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::search::SearchDialog</name>
    <message>
        <location filename="../search_dialog.cpp" line="33"/>
        <source>New Search</source>
        <translation>Neue Suche</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="37"/>
        <source>Search</source>
        <translation>Suche</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="41"/>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="42"/>
        <source>Search in subfolders</source>
        <translation>In Unterordnern suchen</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="44"/>
        <source>Add Filetypes...</source>
        <translation>Dateitypen hinzufügen...</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="45"/>
        <source>Search in Folder:</source>
        <translation>Suchen in Ordner:</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="49"/>
        <source>Mask:</source>
        <translation>Maske:</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="54"/>
        <source>Date and Size</source>
        <translation>Datum und Größe</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="58"/>
        <source>Creation Date</source>
        <translation>Erstellungsdatum</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="58"/>
        <source>Modified Date</source>
        <translation>Änderungsdatum</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="58"/>
        <source>Last Access Date</source>
        <translation>Letzter Zugriff</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="64"/>
        <source>Size (KB)</source>
        <translation>Größe (KB)</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="64"/>
        <source>Size (MB)</source>
        <translation>Größe (MB)</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="64"/>
        <source>Size (GB)</source>
        <translation>Größe (GB)</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="64"/>
        <source>Size (TB)</source>
        <translation>Größe (TB)</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="70"/>
        <location filename="../search_dialog.cpp" line="76"/>
        <source>from</source>
        <translation>von</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="72"/>
        <location filename="../search_dialog.cpp" line="78"/>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="84"/>
        <source>Attributes</source>
        <translation>Attribute</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="86"/>
        <source>Archive</source>
        <translation>Archiv</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="87"/>
        <source>Hidden</source>
        <translation>Versteckt</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="88"/>
        <source>Directory</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="89"/>
        <source>Read-only</source>
        <translation>Schreibgeschützt</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="90"/>
        <source>Encrypted</source>
        <translation>Verschlüsselt</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="91"/>
        <source>Sparse</source>
        <translation>Sparse-Datei</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="92"/>
        <source>Compressed</source>
        <translation>Komprimiert</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="93"/>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="100"/>
        <source>Ticked: the file must have the attribute. Empty: it must not. Filled: not tested.</source>
        <translation>Angehakt: Die Datei muss das Attribut haben. Leer: Sie darf es nicht haben. Gefüllt: wird nicht geprüft.</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="106"/>
        <source>Deleted Files / Quality</source>
        <translation>Gelöschte Dateien / Qualität</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="109"/>
        <source>Search all Files</source>
        <translation>Alle Dateien suchen</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="109"/>
        <source>Search deleted Files only</source>
        <translation>Nur gelöschte Dateien suchen</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="109"/>
        <source>Search not deleted Files only</source>
        <translation>Nur nicht gelöschte Dateien suchen</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="117"/>
        <source>Min. Quality:</source>
        <translation>Min. Qualität:</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="124"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="125"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="135"/>
        <location filename="../search_dialog.cpp" line="185"/>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <location filename="../search_dialog.cpp" line="237"/>
        <source>This mask is invalid.</source>
        <translation>Diese Maske ist ungültig.</translation>
    </message>
    <message>
        <source>Size (bytes)</source>
        <translation>Größe (Byte)</translation>
    </message>
</context>
<context>
    <name>undelix::search::FolderPickerDialog</name>
    <message>
        <location filename="../folder_picker_dialog.cpp" line="13"/>
        <source>Choose Folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <location filename="../folder_picker_dialog.cpp" line="26"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../folder_picker_dialog.cpp" line="27"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
