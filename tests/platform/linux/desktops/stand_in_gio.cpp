// Built as libgio-2.0.so.0 and found first through LD_LIBRARY_PATH: a GIO that loads but has
// none of GIO's functions, as a broken or foreign one would.
extern "C" int zorv_stand_in_gio() {
    return 0;
}
