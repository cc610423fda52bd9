#pragma once
// The note-on: the pending note becomes sounding voices. Rhythm parts play the drum of the key from the part's
// rhythm map with its exclusive class; melodic parts take the fresh road (with the special tones of keys 125
// to 127) or, in mono mode, carry the held note's voices on into the new key (legato) or cut them first.
// Assign modes, stealing by voice reserve and the partial choice by velocity come before the voice start. A
// note that must wait stays pending and is retried on the next pass.

struct Sc55Controller;

// One pass for the pending note; does nothing unless a note is pending and no voice start or voice request
// is in progress.
void sc55_note_on(Sc55Controller& controller);
