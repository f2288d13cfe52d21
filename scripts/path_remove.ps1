
$drop = @($env:VESKO_DEST, (Join-Path $env:VESKO_DEST 'bin'))
$cur = [Environment]::GetEnvironmentVariable('Path', 'User')
$parts = @($cur -split ';' | Where-Object { $_ -and ($drop -notcontains $_) })
[Environment]::SetEnvironmentVariable('Path', ($parts -join ';'), 'User')
