<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::app::FolderTreeModel</name>
    <message>
        <source>All deleted Files</source>
        <translation>Alle gelöschten Dateien</translation>
    </message>
    <message>
        <source>Recycle Bin</source>
        <translation>Papierkorb</translation>
    </message>
    <message>
        <source>Found by content</source>
        <translation>Am Inhalt erkannt</translation>
    </message>
</context>
<context>
    <name>undelix::app::RunProgram</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Undelix cannot start: %1</source>
        <translation>Undelix kann nicht starten: %1</translation>
    </message>
</context>
<context>
    <name>undelix::app::FileListModel</name>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Filename</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Geändert</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Gelöscht</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>Not deleted</source>
        <translation>Nicht gelöscht</translation>
    </message>
    <message>
        <source>Chance of intact recovery: %1</source>
        <translation>Chance auf vollständige Wiederherstellung: %1</translation>
    </message>
    <message>
        <source>Cannot create &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>A folder has no quality of its own: see the files in it.</source>
        <translation>Ein Ordner hat keine eigene Qualität: siehe die Dateien darin.</translation>
    </message>
    <message>
        <source>Not deleted: nothing to recover.</source>
        <translation>Nicht gelöscht: nichts wiederherzustellen.</translation>
    </message>
    <message>
        <source>Deleted on</source>
        <translation>Gelöscht am</translation>
    </message>
    <message>
        <source>No other file uses the clusters of its data: it should come back intact.</source>
        <translation>Keine andere Datei belegt die Cluster ihrer Daten: Sie sollte unversehrt wiederkommen.</translation>
    </message>
    <message>
        <source>Its data lies in free clusters, which may have been written and freed again since it was deleted.</source>
        <translation>Ihre Daten liegen in freien Clustern, die seit dem Löschen beschrieben und wieder freigegeben worden sein können.</translation>
    </message>
    <message>
        <source>Other files use all the clusters of its data: what comes back is not its content.</source>
        <translation>Andere Dateien belegen alle Cluster ihrer Daten: Was wiederkommt, ist nicht ihr Inhalt.</translation>
    </message>
    <message>
        <source>Other files use part of the clusters of its data (or where they lie had to be guessed): parts of it may be lost.</source>
        <translation>Andere Dateien belegen einen Teil der Cluster ihrer Daten (oder ihre Lage musste geschätzt werden): Teile davon können verloren sein.</translation>
    </message>
</context>
<context>
    <name>undelix::app::RecoveryRun</name>
    <message>
        <source>cancelled</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>the file could not be written</source>
        <translation>die Datei konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Not recovered:</source>
        <translation>Nicht wiederhergestellt:</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <source>Recovery cancelled: %1 of %2 files recovered into %3.</source>
        <translation>Wiederherstellung abgebrochen: %1 von %2 Dateien wurden nach %3 wiederhergestellt.</translation>
    </message>
    <message>
        <source>1 file recovered into %1.</source>
        <translation>1 Datei wurde nach %1 wiederhergestellt.</translation>
    </message>
    <message>
        <source>%1 files recovered into %2.</source>
        <translation>%1 Dateien wurden nach %2 wiederhergestellt.</translation>
    </message>
    <message>
        <source>%1 of %2 files recovered into %3.</source>
        <translation>%1 von %2 Dateien wurden nach %3 wiederhergestellt.</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; does not exist.</source>
        <translation>Der Ordner „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder.</source>
        <translation>„%1“ ist kein Ordner.</translation>
    </message>
    <message>
        <source>Cannot write into &quot;%1&quot;: %2</source>
        <translation>In „%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>a file of that name is in the way: %1</source>
        <translation>eine Datei gleichen Namens steht im Weg: %1</translation>
    </message>
    <message>
        <source>cannot create the folder %1: %2</source>
        <translation>der Ordner %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>cannot set the file times of %1: %2</source>
        <translation>die Zeiten von %1 können nicht gesetzt werden: %2</translation>
    </message>
    <message>
        <source>the %1 written so far are kept in %2</source>
        <translation>die bisher geschriebenen %1 liegen in %2</translation>
    </message>
</context>
<context>
    <name>undelix::app::MainWindow</name>
    <message>
        <source>%1 selected</source>
        <translation>%1 ausgewählt</translation>
    </message>
    <message>
        <source>%1 selected, %2 of them folders (%3 in the files)</source>
        <translation>%1 ausgewählt, davon %2 Ordner (%3 in den Dateien)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stop the search (Esc)</source>
        <translation>Suche anhalten (Esc)</translation>
    </message>
    <message>
        <source>Search the scanned volume by name, date, size and attributes</source>
        <translation>Das gescannte Laufwerk nach Name, Datum, Größe und Attributen durchsuchen</translation>
    </message>
    <message>
        <source>Show or hide the preview; the arrow chooses how it shows the file</source>
        <translation>Vorschau ein- oder ausblenden; der Pfeil wählt, wie sie die Datei zeigt</translation>
    </message>
    <message>
        <source>Searching...</source>
        <translation>Suche läuft...</translation>
    </message>
    <message>
        <source>Searching... %1 found</source>
        <translation>Suche läuft... %1 gefunden</translation>
    </message>
    <message>
        <source>Stopped: %1 Objects found</source>
        <translation>Angehalten: %1 Objekte gefunden</translation>
    </message>
    <message>
        <source>%1 Objects found</source>
        <translation>%1 Objekte gefunden</translation>
    </message>
    <message>
        <source>Stopped: %1 Object found</source>
        <translation>Angehalten: %1 Objekt gefunden</translation>
    </message>
    <message>
        <source>%1 Object found</source>
        <translation>%1 Objekt gefunden</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Please restart to change language</source>
        <translation>Bitte starten Sie das Programm neu, um die Sprache zu wechseln</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>New Scan</source>
        <translation>Neuer Scan</translation>
    </message>
    <message>
        <source>Recover</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Columns</source>
        <translation>Spalten</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Liste</translation>
    </message>
    <message>
        <source>Icons</source>
        <translation>Symbole</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Gruppen</translation>
    </message>
    <message>
        <source>Deleted only</source>
        <translation>Nur gelöschte</translation>
    </message>
    <message>
        <source>Show deleted files only</source>
        <translation>Nur gelöschte Dateien anzeigen</translation>
    </message>
    <message>
        <source>Hide empty</source>
        <translation>Ohne leere</translation>
    </message>
    <message>
        <source>Hide empty folders</source>
        <translation>Leere Ordner ausblenden</translation>
    </message>
    <message>
        <source>Navigation</source>
        <translation>Navigation</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Choose a drive or disk image and scan it</source>
        <translation>Ein Laufwerk oder Abbild auswählen und durchsuchen</translation>
    </message>
    <message>
        <source>Recover the selected files</source>
        <translation>Die ausgewählten Dateien wiederherstellen</translation>
    </message>
    <message>
        <source>Recover...</source>
        <translation>Wiederherstellen...</translation>
    </message>
    <message>
        <source>Search...</source>
        <translation>Suchen...</translation>
    </message>
    <message>
        <source>Expand</source>
        <translation>Aufklappen</translation>
    </message>
    <message>
        <source>Collapse</source>
        <translation>Zuklappen</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Search Results</source>
        <translation>Suchergebnisse</translation>
    </message>
    <message>
        <source>New Search</source>
        <translation>Neue Suche</translation>
    </message>
    <message>
        <source>Select a file to see it here.</source>
        <translation>Wählen Sie eine Datei, um sie hier zu sehen.</translation>
    </message>
    <message>
        <source>Reading the folders...</source>
        <translation>Ordner werden gelesen...</translation>
    </message>
    <message>
        <source>All deleted Files</source>
        <translation>Alle gelöschten Dateien</translation>
    </message>
    <message>
        <source>Listing...</source>
        <translation>Wird aufgelistet...</translation>
    </message>
    <message>
        <source>%1 Object, %2 deleted</source>
        <translation>%1 Objekt, %2 gelöscht</translation>
    </message>
    <message>
        <source>%1 Objects, %2 deleted</source>
        <translation>%1 Objekte, %2 gelöscht</translation>
    </message>
    <message>
        <source>The destination folder is located on the same drive like the file you would like to recover. This may overwrite parts of the deleted file during the recovery process.<byte value="xd"/><byte value="xd"/>You should choose a folder on another drive.<byte value="xd"/><byte value="xd"/>
Would you like to continue?</source>
        <translation>Der Zielordner liegt auf demselben Laufwerk wie die Datei, die Sie wiederherstellen möchten. Dabei können Teile der gelöschten Datei überschrieben werden.<byte value="xd"/><byte value="xd"/>Sie sollten einen Ordner auf einem anderen Laufwerk wählen.<byte value="xd"/><byte value="xd"/>
Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>%1 lies on the scanned volume, which is mounted at %2. Recovering there would overwrite the deleted data. Choose a folder on another drive.</source>
        <translation>%1 liegt auf dem durchsuchten Laufwerk, das unter %2 eingebunden ist. Eine Wiederherstellung dorthin würde die gelöschten Daten überschreiben. Wählen Sie einen Ordner auf einem anderen Laufwerk.</translation>
    </message>
    <message>
        <source>Choose Destination Folder</source>
        <translation>Zielordner auswählen</translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation>Wiederherstellung</translation>
    </message>
    <message>
        <source>%1 selected (%2)</source>
        <translation>%1 ausgewählt (%2)</translation>
    </message>
    <message>
        <source>CSV (*.csv);;JSON (*.json)</source>
        <translation>CSV (*.csv);;JSON (*.json)</translation>
    </message>
    <message>
        <source>A recovery is running. Stop it and close the program?</source>
        <translation>Eine Wiederherstellung läuft. Anhalten und das Programm schließen?</translation>
    </message>
    <message>
        <source>Stop recovery</source>
        <translation>Wiederherstellung anhalten</translation>
    </message>
    <message>
        <source>Keep running</source>
        <translation>Weiterlaufen lassen</translation>
    </message>
    <message>
        <source>Export list</source>
        <translation>Liste exportieren</translation>
    </message>
    <message>
        <source>Export list...</source>
        <translation>Liste exportieren...</translation>
    </message>
    <message>
        <source>Save what this list shows as CSV or JSON: a report of what can be recovered, no file is written out</source>
        <translation>Speichert, was diese Liste zeigt, als CSV oder JSON: ein Bericht, was sich wiederherstellen lässt; keine Datei wird herausgeschrieben</translation>
    </message>
    <message>
        <source>Details...</source>
        <translation>Details...</translation>
    </message>
    <message>
        <source>%1 of %2 shown, %3 deleted</source>
        <translation>%1 von %2 angezeigt, %3 gelöscht</translation>
    </message>
</context>
<context>
    <name>undelix::app::RecycleOptionsDialog</name>
    <message>
        <source>Recovery Settings</source>
        <translation>Wiederherstellungsoptionen</translation>
    </message>
    <message>
        <source>The selected folder contains non-deleted files, too:</source>
        <translation>Der ausgewählte Ordner enthält auch nicht gelöschte Dateien:</translation>
    </message>
    <message>
        <source>Please choose an action:</source>
        <translation>Bitte wählen Sie eine Aktion:</translation>
    </message>
    <message>
        <source>Recover all Files</source>
        <translation>Alle Dateien wiederherstellen</translation>
    </message>
    <message>
        <source>Recover deleted Files only</source>
        <translation>Nur gelöschte Dateien wiederherstellen</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Keep folder structure</source>
        <translation>Ordnerstruktur beibehalten</translation>
    </message>
    <message>
        <source>Each file goes into the folders that held it on the volume; off: all files land in the chosen folder.</source>
        <translation>Jede Datei kommt in die Ordner, in denen sie auf dem Laufwerk lag; aus: alle Dateien landen im gewählten Ordner.</translation>
    </message>
    <message>
        <source>Restore file times</source>
        <translation>Dateizeiten wiederherstellen</translation>
    </message>
    <message>
        <source>Recovered files get the modification and access times they had on the volume.</source>
        <translation>Wiederhergestellte Dateien erhalten die Änderungs- und Zugriffszeiten, die sie auf dem Laufwerk hatten.</translation>
    </message>
</context>
<context>
    <name>undelix::app::RecoverStatusWindow</name>
    <message>
        <source>Recovering...</source>
        <translation>Wiederherstellung läuft...</translation>
    </message>
    <message>
        <source>Please wait until the recover process has been finished.</source>
        <translation>Bitte warten Sie, bis die Wiederherstellung abgeschlossen ist.</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>Datei:</translation>
    </message>
    <message>
        <source>Folder:</source>
        <translation>Ordner:</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
    <message>
        <source>Total:</source>
        <translation>Gesamt:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stopping after the current file...</source>
        <translation>Wird nach der aktuellen Datei beendet...</translation>
    </message>
    <message>
        <source>Files: %1 of %2</source>
        <translation>Dateien: %1 von %2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>about %1 s left</source>
        <translation>noch etwa %1 s</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>noch etwa %1 min</translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation>Wiederherstellung</translation>
    </message>
    <message>
        <source>Open destination folder</source>
        <translation>Zielordner öffnen</translation>
    </message>
    <message>
        <source>Save list of failures...</source>
        <translation>Liste der Fehlschläge speichern...</translation>
    </message>
    <message>
        <source>Save list of failures</source>
        <translation>Liste der Fehlschläge speichern</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Textdateien (*.txt)</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>undelix::app::EntryDetailsDialog</name>
    <message>
        <source>Details of %1</source>
        <translation>Details von %1</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Path:</source>
        <translation>Pfad:</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>Typ:</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Created:</source>
        <translation>Erstellt:</translation>
    </message>
    <message>
        <source>Modified:</source>
        <translation>Geändert:</translation>
    </message>
    <message>
        <source>Accessed:</source>
        <translation>Letzter Zugriff:</translation>
    </message>
    <message>
        <source>Deleted:</source>
        <translation>Gelöscht:</translation>
    </message>
    <message>
        <source>Attributes:</source>
        <translation>Attribute:</translation>
    </message>
    <message>
        <source>Entry number:</source>
        <translation>Eintragsnummer:</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Qualität:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Why:</source>
        <translation>Begründung:</translation>
    </message>
    <message>
        <source>Read-only</source>
        <translation>Schreibgeschützt</translation>
    </message>
    <message>
        <source>Hidden</source>
        <translation>Versteckt</translation>
    </message>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Archive</source>
        <translation>Archiv</translation>
    </message>
    <message>
        <source>Sparse</source>
        <translation>Sparse-Datei</translation>
    </message>
    <message>
        <source>Compressed</source>
        <translation>Komprimiert</translation>
    </message>
    <message>
        <source>Encrypted</source>
        <translation>Verschlüsselt</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
</context>
<context>
    <name>undelix::app::PathBar</name>
    <message>
        <source>Up to the folder above (Backspace)</source>
        <translation>Zum übergeordneten Ordner (Rücktaste)</translation>
    </message>
    <message>
        <source>Folders above these</source>
        <translation>Weitere übergeordnete Ordner</translation>
    </message>
</context>
<context>
    <name>undelix::app::ListFilterBox</name>
    <message>
        <source>Filter by name</source>
        <translation>Nach Namen filtern</translation>
    </message>
    <message>
        <source>Shows only the files whose name contains this text. Esc clears it.</source>
        <translation>Zeigt nur die Dateien, deren Name diesen Text enthält. Esc leert das Feld.</translation>
    </message>
</context>
</TS>
