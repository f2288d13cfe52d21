
$shell = New-Object -ComObject WScript.Shell
$programs = [Environment]::GetFolderPath('Programs')
foreach ($p in @((Join-Path $programs 'vesko.lnk'), (Join-Path $programs 'Update vesko.lnk'),
                 (Join-Path ([Environment]::GetFolderPath('Desktop')) 'vesko.lnk'))) {
  if (Test-Path -LiteralPath $p) {
    $t = $shell.CreateShortcut($p).TargetPath
    if ($t -and ((Split-Path -Parent $t) -eq $env:VESKO_DEST)) { Remove-Item -LiteralPath $p -Force }
  }
}
