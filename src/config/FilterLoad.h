// Applying a receive-filter file from the USB stick, once the filter-file
// screen has checked it and the operator confirmed: it becomes
// /opt/set/filter.txt and the filter table is read from it again.
#pragma once

struct Works;

// Copies the selected stick file (checked again first) over filter.txt
// and reloads the table. Returns 0, or -1 when the file is not valid or
// the save failed (filter.txt is then untouched).
int ApplyFilterFileUSB(Works* works);
