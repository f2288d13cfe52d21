
$shell = New-Object -ComObject WScript.Shell
$programs = [Environment]::GetFolderPath('Programs')
$links = @(
  @{ Path = (Join-Path $programs 'vesko.lnk'); Target = (Join-Path $env:VESKO_DEST 'vesko-desk.exe'); Args = ''; Desc = 'vesko: multi-stage search' },
  @{ Path = (Join-Path ([Environment]::GetFolderPath('Desktop')) 'vesko.lnk'); Target = (Join-Path $env:VESKO_DEST 'vesko-desk.exe'); Args = ''; Desc = 'vesko: multi-stage search' },
  @{ Path = (Join-Path $programs 'Update vesko.lnk'); Target = (Join-Path $env:VESKO_DEST 'vesko-setup.exe'); Args = 'update'; Desc = 'install a newer vesko' }
)
foreach ($l in $links) {
  $link = $shell.CreateShortcut($l.Path)
  $link.TargetPath = $l.Target
  $link.Arguments = $l.Args
  $link.WorkingDirectory = $env:VESKO_DEST
  $link.IconLocation = (Join-Path $env:VESKO_DEST 'vesko.ico') + ',0'
  $link.Description = $l.Desc
  $link.Save()
}
