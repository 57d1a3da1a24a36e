/*
 * Nested layer fixture declaring innerValue, with no includes of its own.
 */
#pragma once
int innerValue();
