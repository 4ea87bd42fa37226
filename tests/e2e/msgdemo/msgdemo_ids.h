// Resource ids of the driver's proof program (its own dialog; the setup's ids come from resource.h).
#pragma once

#define IDD_DEMO 900          // a small form shaped like the install-folder dialog
#define IDC_DEMO_EDIT 101     // edit field
#define IDC_DEMO_MIRROR 102   // shows the field's text, copied on every EN_CHANGE
#define IDC_DEMO_CHANGES 103  // number of EN_CHANGE notifications seen
#define IDC_DEMO_BROWSE 108   // puts a fixed folder into the field
