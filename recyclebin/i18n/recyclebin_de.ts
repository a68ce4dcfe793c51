<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::app::RecycleBinView</name>
    <message>
        <source>%1 item</source>
        <translation>%1 Element</translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation>%1 Elemente</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>its data is no longer on the volume</source>
        <translation>seine Daten sind nicht mehr auf dem Laufwerk</translation>
    </message>
    <message>
        <source>the volume could not be read at byte %1</source>
        <translation>das Laufwerk konnte ab Byte %1 nicht gelesen werden</translation>
    </message>
    <message>
        <source>the %1 written so far are kept in %2</source>
        <translation>die bisher geschriebenen %1 liegen in %2</translation>
    </message>
</context>
</TS>
