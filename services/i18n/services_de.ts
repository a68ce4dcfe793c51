<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::FileSize</name>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation>%1 Byte</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Byte</translation>
    </message>
</context>
<context>
    <name>undelix::Language</name>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japanisch</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italienisch</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polnisch</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Französisch</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spanisch</translation>
    </message>
</context>
<context>
    <name>undelix::ResultCode</name>
    <message>
        <source>No error</source>
        <translation>Kein Fehler</translation>
    </message>
    <message>
        <source>Error opening volume.</source>
        <translation>Fehler beim Öffnen des Laufwerks.</translation>
    </message>
    <message>
        <source>Error opening MFT</source>
        <translation>Fehler beim Öffnen der MFT</translation>
    </message>
    <message>
        <source>Invalid Handle</source>
        <translation>Ungültiges Handle</translation>
    </message>
    <message>
        <source>Volume closed</source>
        <translation>Laufwerk geschlossen</translation>
    </message>
    <message>
        <source>MFT corrupt (sector fixup error)</source>
        <translation>MFT beschädigt (Fehler bei der Sektorkorrektur)</translation>
    </message>
    <message>
        <source>Sector corrupt</source>
        <translation>Sektor beschädigt</translation>
    </message>
    <message>
        <source>Cancelled by the user</source>
        <translation>Vom Benutzer abgebrochen</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>Ungültiges Argument</translation>
    </message>
    <message>
        <source>Error %1</source>
        <translation>Fehler %1</translation>
    </message>
</context>
<context>
    <name>undelix::LanguageFlag</name>
    <message>
        <source>Please restart to change language</source>
        <translation>Bitte starten Sie das Programm neu, um die Sprache zu wechseln</translation>
    </message>
    <message>
        <source>Language: %1 (click to switch; takes effect at the next start)</source>
        <translation>Sprache: %1 (zum Wechseln klicken; gilt ab dem nächsten Start)</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
</context>
<context>
    <name>undelix::FramelessWindow</name>
    <message>
        <source>Maximize</source>
        <translation>Maximieren</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Verkleinern</translation>
    </message>
</context>
<context>
    <name>undelix::HeaderBand</name>
    <message>
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation>Maximieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>undelix::AboutBox</name>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>About this Product</source>
        <translation>Über dieses Produkt</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Undelix finds deleted files on FAT12, FAT16, FAT32, exFAT and NTFS volumes and copies them back out. The scanned drive or image is only ever read, never written.
Support: please describe the drive, the file system and what you tried.</source>
        <translation>Undelix findet gelöschte Dateien auf FAT12-, FAT16-, FAT32-, exFAT- und NTFS-Laufwerken und kopiert sie zurück. Das durchsuchte Laufwerk oder Abbild wird nur gelesen, niemals beschrieben.
Support: Bitte beschreiben Sie das Laufwerk, das Dateisystem und was Sie versucht haben.</translation>
    </message>
    <message>
        <source>Credits</source>
        <translation>Danksagung</translation>
    </message>
    <message>
        <source>Built with Qt %1 (LGPL).</source>
        <translation>Erstellt mit Qt %1 (LGPL).</translation>
    </message>
    <message>
        <source>Found a problem? Please report it:</source>
        <translation>Ein Problem gefunden? Bitte melden Sie es:</translation>
    </message>
</context>
</TS>