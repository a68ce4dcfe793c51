<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::DriveListView</name>
    <message>
        <source>Only root or members of the group "%1" may read this device.</source>
        <translation>Nur root oder Mitglieder der Gruppe „%1“ dürfen dieses Gerät lesen.</translation>
    </message>
    <message>
        <source>Only root or members of the group "%1" may read this file.</source>
        <translation>Nur root oder Mitglieder der Gruppe „%1“ dürfen diese Datei lesen.</translation>
    </message>
    <message>
        <source>Only root may read this device.</source>
        <translation>Nur root darf dieses Gerät lesen.</translation>
    </message>
    <message>
        <source>Only root may read this file.</source>
        <translation>Nur root darf diese Datei lesen.</translation>
    </message>
    <message>
        <source>%1, partition %2</source>
        <translation>%1, Partition %2</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Frei</translation>
    </message>
    <message>
        <source>Filesystem</source>
        <translation>Dateisystem</translation>
    </message>
    <message>
        <source>no access</source>
        <translation>kein Zugriff</translation>
    </message>
    <message>
        <source>Partition %1</source>
        <translation>Partition %1</translation>
    </message>
    <message>
        <source>Backing file: %1</source>
        <translation>Abbilddatei: %1</translation>
    </message>
    <message>
        <source>Detecting...</source>
        <translation>Suche Laufwerke...</translation>
    </message>
    <message>
        <source>The file does not exist.</source>
        <translation>Die Datei existiert nicht.</translation>
    </message>
    <message>
        <source>No drive found. Open a disk image instead.</source>
        <translation>Kein Laufwerk gefunden. Öffnen Sie stattdessen ein Abbild.</translation>
    </message>
</context>
<context>
    <name>undelix::ScanWizard</name>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>New Scan</source>
        <translation>Neuer Scan</translation>
    </message>
    <message>
        <source>Please restart Undelix to change language</source>
        <translation>Bitte starten Sie Undelix neu, um die Sprache zu wechseln</translation>
    </message>
    <message>
        <source>Choose the drive to scan</source>
        <translation>Wählen Sie das zu durchsuchende Laufwerk</translation>
    </message>
    <message>
        <source>Pick the drive, partition or disk image the files were deleted from. It is only read, never written.</source>
        <translation>Wählen Sie das Laufwerk, die Partition oder das Abbild, von dem die Dateien gelöscht wurden. Es wird nur gelesen, niemals beschrieben.</translation>
    </message>
    <message>
        <source>Open disk image...</source>
        <translation>Abbild öffnen...</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Activate FAT DeepScan</source>
        <translation>FAT-Tiefensuche aktivieren</translation>
    </message>
    <message>
        <source>Search free space for files by content</source>
        <translation>Freien Speicher nach Dateien am Inhalt durchsuchen</translation>
    </message>
    <message>
        <source>Finds pictures, documents, archives, music and videos whose entries are gone, for example after a format, by their own structure. They are listed under &quot;Found by content&quot; without their names. Reads the free space once more after the scan.</source>
        <translation>Findet Bilder, Dokumente, Archive, Musik und Videos, deren Einträge verloren sind, etwa nach einer Formatierung, an ihrem eigenen Aufbau. Sie erscheinen ohne ihre Namen unter „Am Inhalt erkannt“. Liest den freien Speicher nach dem Scan noch einmal.</translation>
    </message>
    <message>
        <source>Searching free space for files by content: %1 % completed...</source>
        <translation>Freier Speicher wird nach Dateien durchsucht: %1 % abgeschlossen...</translation>
    </message>
    <message>
        <source>&amp;Start Scan</source>
        <translation>Scan &amp;starten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Scanning %1</source>
        <translation>Durchsuche %1</translation>
    </message>
    <message>
        <source>This filesystem is not supported!</source>
        <translation>Dieses Dateisystem wird nicht unterstützt!</translation>
    </message>
    <message>
        <source>Open disk image</source>
        <translation>Abbild öffnen</translation>
    </message>
    <message>
        <source>Disk images (*.img *.ima *.dd *.raw *.bin *.iso *.vfd);;All files (*)</source>
        <translation>Abbilder (*.img *.ima *.dd *.raw *.bin *.iso *.vfd);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Unknown files and folders</source>
        <translation>Unbekannte Dateien und Ordner</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Please choose a drive.</source>
        <translation>Bitte wählen Sie ein Laufwerk.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 % completed...</source>
        <translation>%1 % abgeschlossen...</translation>
    </message>
    <message>
        <source>The scan of %1 failed: %2</source>
        <translation>Der Scan von %1 ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Scan failed</source>
        <translation>Scan fehlgeschlagen</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Breche ab...</translation>
    </message>
    <message>
        <source>The whole file system is read now, the deleted entries included. On a large drive this takes a while; Cancel stops the scan. Nothing is written to the drive.</source>
        <translation>Jetzt wird das ganze Dateisystem gelesen, gelöschte Einträge eingeschlossen. Auf einem großen Laufwerk dauert das eine Weile; „Abbrechen“ beendet den Scan. Auf das Laufwerk wird nichts geschrieben.</translation>
    </message>
    <message>
        <source>Some MFT records of %1 are damaged (%2) and were left out. The rest of the volume has been read.</source>
        <translation>Einige MFT-Einträge von %1 sind beschädigt (%2) und wurden ausgelassen. Der Rest des Laufwerks wurde gelesen.</translation>
    </message>
    <message>
        <source>This disk is divided into partitions: choose one of them.</source>
        <translation>Dieses Laufwerk ist in Partitionen aufgeteilt: Wählen Sie eine davon.</translation>
    </message>
    <message>
        <source>A DeepScan scans each sector for FAT directory signatures. Use this option if a normal scan doesn&apos;t find the deleted file.</source>
        <translation>Die Tiefensuche durchsucht jeden Sektor nach FAT-Verzeichnissignaturen. Nutzen Sie diese Option, wenn die normale Suche die gelöschte Datei nicht findet.</translation>
    </message>
    <message>
        <source>Guess fragmented files</source>
        <translation>Fragmentierte Dateien erraten</translation>
    </message>
    <message>
        <source>Reads a deleted file around the clusters other files use instead of in one piece; helps with files written to a nearly full drive.</source>
        <translation>Liest eine gelöschte Datei um die von anderen Dateien belegten Cluster herum statt in einem Stück; hilft bei Dateien, die auf ein fast volles Laufwerk geschrieben wurden.</translation>
    </message>
    <message>
        <source>&amp;Code page of short names:</source>
        <translation>&amp;Codepage der kurzen Namen:</translation>
    </message>
    <message>
        <source>437 (United States)</source>
        <translation>437 (USA)</translation>
    </message>
    <message>
        <source>850 (Western Europe)</source>
        <translation>850 (Westeuropa)</translation>
    </message>
    <message>
        <source>852 (Central Europe)</source>
        <translation>852 (Mitteleuropa)</translation>
    </message>
    <message>
        <source>866 (Cyrillic)</source>
        <translation>866 (Kyrillisch)</translation>
    </message>
    <message>
        <source>1252 (Windows, Western)</source>
        <translation>1252 (Windows, westlich)</translation>
    </message>
</context>
</TS>