// The module kerva.qlx is linked from the plug-in's archive alone; CMake links a target only from
// a source of its own, and this is it.
