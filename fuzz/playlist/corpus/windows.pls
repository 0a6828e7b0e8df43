; made on Windows
[Playlist]
file1=Music\Artist\01 a.flac
FILE2 = http://example.invalid/live
