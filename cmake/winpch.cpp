// The precompiled header of the Windows libraries and programs is built from this empty source.
