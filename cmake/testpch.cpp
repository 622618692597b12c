// The precompiled header of the tests is built from this empty source.
