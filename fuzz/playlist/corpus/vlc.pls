[playlist]
File2=b.flac
Title2=B
File1=file:///music/a%20b.flac
NumberOfEntries=2
Version=2
