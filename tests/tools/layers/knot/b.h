/*
 * Declares b() without includes; knot/b.cpp includes both b.h and a.h.
 */
#pragma once
int b();
