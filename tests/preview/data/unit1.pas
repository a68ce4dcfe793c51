unit Unit1;

{ Reads the settings file and keeps the values. }
interface

uses SysUtils, Classes;

type
  TSettings = class
  private
    FName: string;
    FCount: Integer;
  public
    procedure Load(const FileName: string);
    property Name: string read FName;
  end;

implementation

(* Lines that start with ';' are comments in the file. *)
procedure TSettings.Load(const FileName: string);
var
  Lines: TStringList;
  i: Integer;
begin
  Lines := TStringList.Create;
  try
    Lines.LoadFromFile(FileName);
    for i := 0 to Lines.Count - 1 do
      if Copy(Lines[i], 1, 1) <> ';' then
        Inc(FCount); // count the real lines
    FName := 'loaded: ' + IntToStr(FCount);
  finally
    Lines.Free;
  end;
end;

end.
