
$programs = [Environment]::GetFolderPath('Programs')
foreach ($p in @((Join-Path $programs 'vesko.lnk'), (Join-Path $programs 'Update vesko.lnk'),
                 (Join-Path ([Environment]::GetFolderPath('Desktop')) 'vesko.lnk'))) {
  if (Test-Path $p) { Remove-Item -Force $p }
}
