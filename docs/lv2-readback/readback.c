/* readback: the smallest LV2 plug-in that states one value two ways, to see which of them a host
   shows. A control port "level" and a parameter "gain" (patch:writable, atom:Float) both start at
   0.75, and a switch parameter "on" (atom:Bool) starts on. The plug-in tells the host the values of
   its parameters with patch:Set on its notify port: in its first block, in the block after a
   patch:Get or a patch:Set from the host, and once a second. The audio passes through unchanged.

   cc -O2 -fPIC -shared -o readback.lv2/readback.so readback.c */

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#define READBACK_URI "urn:velunora:evidence:readback"

/* Port indices as the host passes them to connect(); each value selects which field of the
   instance receives that port's buffer. */
enum
{
    AUDIO_IN,
    AUDIO_OUT,
    CONTROL,
    NOTIFY,
    LEVEL
};

typedef struct
{
    const float* in;
    float* out;
    const LV2_Atom_Sequence* control;
    LV2_Atom_Sequence* notify;
    const float* level;

    LV2_Atom_Forge forge;
    LV2_URID atomFloat, atomBool, atomInt, atomDouble, atomUrid, atomObject;
    LV2_URID patchSet, patchGet, patchProperty, patchValue, gainKey, onKey;

    float gain;
    /* announce asks run() to report both parameters in its next block; sinceAnnouncement counts
       frames since the last report and is compared with rate for the once-a-second repeat. */
    bool on, announce;
    double rate, sinceAnnouncement;
} Readback;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* features)
{
    (void) d;
    (void) bundle;
    /* Atoms carry URIDs rather than URI strings, so without the host's map feature nothing can be
       read or written and instantiation returns NULL. */
    LV2_URID_Map* map = NULL;

    for (int i = 0; features[i] != NULL; ++i)
        if (strcmp (features[i]->URI, LV2_URID__map) == 0)
            map = (LV2_URID_Map*) features[i]->data;

    if (map == NULL)
        return NULL;

    /* calloc zeroes the struct, so sinceAnnouncement starts at 0 and every port pointer starts
       NULL until connect() sets it. */
    Readback* self = (Readback*) calloc (1, sizeof (Readback));
    lv2_atom_forge_init (&self->forge, map);
    self->atomFloat = map->map (map->handle, LV2_ATOM__Float);
    self->atomBool = map->map (map->handle, LV2_ATOM__Bool);
    self->atomInt = map->map (map->handle, LV2_ATOM__Int);
    self->atomDouble = map->map (map->handle, LV2_ATOM__Double);
    self->atomUrid = map->map (map->handle, LV2_ATOM__URID);
    self->atomObject = map->map (map->handle, LV2_ATOM__Object);
    self->patchSet = map->map (map->handle, LV2_PATCH__Set);
    self->patchGet = map->map (map->handle, LV2_PATCH__Get);
    self->patchProperty = map->map (map->handle, LV2_PATCH__property);
    self->patchValue = map->map (map->handle, LV2_PATCH__value);
    self->gainKey = map->map (map->handle, READBACK_URI "#gain");
    self->onKey = map->map (map->handle, READBACK_URI "#on");
    self->gain = 0.75f;
    self->on = true;
    /* Makes the first run() report the starting values without waiting for a patch:Get. */
    self->announce = true;
    self->rate = rate;
    return self;
}

static void connect (LV2_Handle h, uint32_t port, void* data)
{
    Readback* self = (Readback*) h;

    switch (port)
    {
        case AUDIO_IN:
            self->in = (const float*) data;
            break;
        case AUDIO_OUT:
            self->out = (float*) data;
            break;
        case CONTROL:
            self->control = (const LV2_Atom_Sequence*) data;
            break;
        case NOTIFY:
            self->notify = (LV2_Atom_Sequence*) data;
            break;
        case LEVEL:
            self->level = (const float*) data;
            break;
        default:
            break;
    }
}

/* Accepts a Float, Double, Int or Bool atom as a number, with a Bool becoming 1 or 0; any other
   type returns false and leaves *result untouched. */
static bool numberOf (const Readback* self, const LV2_Atom* value, float* result)
{
    if (value->type == self->atomFloat)
        *result = ((const LV2_Atom_Float*) value)->body;
    else if (value->type == self->atomDouble)
        *result = (float) ((const LV2_Atom_Double*) value)->body;
    else if (value->type == self->atomInt)
        *result = (float) ((const LV2_Atom_Int*) value)->body;
    else if (value->type == self->atomBool)
        *result = ((const LV2_Atom_Bool*) value)->body != 0 ? 1.0f : 0.0f;
    else
        return false;

    return true;
}

/* Appends one patch:Set event at frame 0 to the sequence already open on the forge. body must
   point at an int32_t when type is atomBool and at a float otherwise. */
static void tell (Readback* self, LV2_URID key, LV2_URID type, const void* body)
{
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time (&self->forge, 0);
    lv2_atom_forge_object (&self->forge, &frame, 0, self->patchSet);
    lv2_atom_forge_key (&self->forge, self->patchProperty);
    lv2_atom_forge_urid (&self->forge, key);
    lv2_atom_forge_key (&self->forge, self->patchValue);

    if (type == self->atomBool)
        lv2_atom_forge_bool (&self->forge, *(const int32_t*) body);
    else
        lv2_atom_forge_float (&self->forge, *(const float*) body);

    lv2_atom_forge_pop (&self->forge, &frame);
}

static void run (LV2_Handle h, uint32_t frames)
{
    Readback* self = (Readback*) h;

    LV2_ATOM_SEQUENCE_FOREACH (self->control, event)
    {
        if (event->body.type != self->atomObject)
            continue;

        const LV2_Atom_Object* object = (const LV2_Atom_Object*) &event->body;

        /* A patch:Get is not filtered by subject or property: any Get triggers a full report of
           both parameters. */
        if (object->body.otype == self->patchGet)
        {
            self->announce = true;
        }
        else if (object->body.otype == self->patchSet)
        {
            const LV2_Atom* property = NULL;
            const LV2_Atom* value = NULL;
            float number = 0.0f;
            lv2_atom_object_get (object, self->patchProperty, &property, self->patchValue, &value, 0);

            /* A Set with a missing or non-URID property, or a non-numeric value, is skipped and
               does not trigger a report. */
            if (property == NULL || value == NULL || property->type != self->atomUrid || ! numberOf (self, value, &number))
                continue;

            if (((const LV2_Atom_URID*) property)->body == self->gainKey)
                self->gain = number;
            else if (((const LV2_Atom_URID*) property)->body == self->onKey)
                self->on = number > 0.5f;

            /* Reached for an unknown key too, which changes nothing but still sends the current
               values back. */
            self->announce = true;
        }
    }

    for (uint32_t i = 0; i < frames; ++i)
        self->out[i] = self->in[i];

    /* The host sets the notify atom's size to the buffer's capacity before run(); the forge then
       writes the outgoing sequence over it from the start. */
    const uint32_t capacity = self->notify->atom.size;
    lv2_atom_forge_set_buffer (&self->forge, (uint8_t*) self->notify, capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&self->forge, &sequence, 0);

    /* At 48000 Hz in 512-frame blocks, 93 blocks give 47616 and 94 give 48128, so a periodic
       report goes out every 94th block, slightly more than a second apart. */
    self->sinceAnnouncement += frames;

    if (self->announce || self->sinceAnnouncement >= self->rate)
    {
        /* The bool field is widened to an int32_t because tell() reads a Bool body through that
           type. */
        const int32_t on = self->on ? 1 : 0;
        tell (self, self->gainKey, self->atomFloat, &self->gain);
        tell (self, self->onKey, self->atomBool, &on);
        self->announce = false;
        self->sinceAnnouncement = 0.0;
    }

    /* Closing the sequence frame sets its size to cover the events written, or to an empty
       sequence when none were. */
    lv2_atom_forge_pop (&self->forge, &sequence);
}

static void cleanup (LV2_Handle h) { free (h); }

/* No activate, deactivate or extension data are provided, so the host skips those calls. */
static const LV2_Descriptor descriptor = { READBACK_URI, instantiate, connect, NULL, run, NULL, cleanup, NULL };

/* The library offers a single plug-in, at index 0; every other index returns NULL. */
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index) { return index == 0 ? &descriptor : NULL; }
