[Server]
address=127.0.0.1
[Source]
default=../../x.wav
[Transport]
URL=file:////server/share/c.scm
