
$k = $env:VESKO_KEY
$was = (Get-ItemProperty -Path $k -ErrorAction SilentlyContinue).InstallLocation
New-Item -Path $k -Force | Out-Null
Set-ItemProperty -Path $k -Name DisplayName -Value 'vesko'
Set-ItemProperty -Path $k -Name DisplayVersion -Value $env:VESKO_VERSION
Set-ItemProperty -Path $k -Name Publisher -Value 'vesko'
Set-ItemProperty -Path $k -Name InstallLocation -Value $env:VESKO_DEST
Set-ItemProperty -Path $k -Name DisplayIcon -Value (Join-Path $env:VESKO_DEST 'vesko.ico')
Set-ItemProperty -Path $k -Name UninstallString -Value ('"' + (Join-Path $env:VESKO_DEST 'vesko-setup.exe') + '" uninstall')
Set-ItemProperty -Path $k -Name NoModify -Value 1 -Type DWord
Set-ItemProperty -Path $k -Name NoRepair -Value 1 -Type DWord
if ($was) { $was }
