/*
 * Bottom layer fixture declaring lowValue, with no includes of its own.
 */
#pragma once
int lowValue();
