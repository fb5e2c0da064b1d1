// sequence.h — the entries and sentence groups that sequence scripts (sequences/*.seq) produce.
// The engine owns them; the game library reads them through pfnSequenceGet and
// pfnSequencePickSentence, so the field order is part of the interface. Records stay valid until
// the next level load purges the level's scripts.
#pragma once
#include "talvex_types.h"

// sequenceCommandLine_s.commandType, and the command and modifier names of a script.
enum
{
	SEQUENCE_COMMAND_ERROR = -1,
	SEQUENCE_COMMAND_PAUSE = 0,
	SEQUENCE_COMMAND_FIRETARGETS,
	SEQUENCE_COMMAND_KILLTARGETS,
	SEQUENCE_COMMAND_TEXT,
	SEQUENCE_COMMAND_SOUND,
	SEQUENCE_COMMAND_GOSUB,
	SEQUENCE_COMMAND_SENTENCE,
	SEQUENCE_COMMAND_REPEAT,
	SEQUENCE_COMMAND_SETDEFAULTS,
	SEQUENCE_COMMAND_MODIFIER,
	SEQUENCE_COMMAND_POSTMODIFIER,
	SEQUENCE_COMMAND_NOOP, // a flattened set-defaults record
	SEQUENCE_MODIFIER_EFFECT,
	SEQUENCE_MODIFIER_POSITION,
	SEQUENCE_MODIFIER_COLOR,
	SEQUENCE_MODIFIER_COLOR2,
	SEQUENCE_MODIFIER_FADEIN,
	SEQUENCE_MODIFIER_FADEOUT,
	SEQUENCE_MODIFIER_HOLDTIME,
	SEQUENCE_MODIFIER_FXTIME,
	SEQUENCE_MODIFIER_SPEAKER,
	SEQUENCE_MODIFIER_LISTENER,
	SEQUENCE_MODIFIER_TEXTCHANNEL,
};

enum
{
	SEQUENCE_TYPE_COMMAND = 0,
	SEQUENCE_TYPE_MODIFIER,
};

// sequenceCommandLine_s.modifierBitField: modifier e has bit 1 << (e - SEQUENCE_COMMAND_NOOP).
#define SEQUENCE_MODIFIER_EFFECT_BIT (1 << 1)
#define SEQUENCE_MODIFIER_POSITION_BIT (1 << 2)
#define SEQUENCE_MODIFIER_COLOR_BIT (1 << 3)
#define SEQUENCE_MODIFIER_COLOR2_BIT (1 << 4)
#define SEQUENCE_MODIFIER_FADEIN_BIT (1 << 5)
#define SEQUENCE_MODIFIER_FADEOUT_BIT (1 << 6)
#define SEQUENCE_MODIFIER_HOLDTIME_BIT (1 << 7)
#define SEQUENCE_MODIFIER_FXTIME_BIT (1 << 8)
#define SEQUENCE_MODIFIER_SPEAKER_BIT (1 << 9)
#define SEQUENCE_MODIFIER_LISTENER_BIT (1 << 10)
#define SEQUENCE_MODIFIER_TEXTCHANNEL_BIT (1 << 11)

typedef struct client_textmessage_s
{
	int effect;
	byte r1, g1, b1, a1;
	byte r2, g2, b2, a2;
	float x;
	float y;
	float fadein;
	float fadeout;
	float holdtime;
	float fxtime;
	const char *pName;    // in a sequence record: the gosub entry name
	const char *pMessage; // the message text
} client_textmessage_t;

typedef struct sequenceCommandLine_s
{
	int commandType; // 0 command and macro lines, or an internal kind (8 to 11)
	client_textmessage_t clientMessage;
	char *speakerName;
	char *listenerName;
	char *soundFileName;
	char *sentenceName;
	char *fireTargetNames;
	char *killTargetNames;
	float delay;     // seconds
	int repeatCount; // negative: forever
	int textChannel;
	int modifierBitField; // the modifier fields this record carries
	struct sequenceCommandLine_s *nextCommandLine;
} sequenceCommandLine_s;

typedef struct sequenceEntry_s
{
	char *fileName; // the script it came from
	char *entryName;
	sequenceCommandLine_s *firstCommand;
	struct sequenceEntry_s *nextEntry;
	qboolean isGlobal;
} sequenceEntry_s;

typedef struct sentenceEntry_s
{
	char *data; // the sentence text
	struct sentenceEntry_s *nextEntry;
	qboolean isGlobal;
	unsigned int index;
} sentenceEntry_s;

typedef struct sentenceGroupEntry_s
{
	char *groupName;
	unsigned int numSentences;
	sentenceEntry_s *firstSentence;
	struct sentenceGroupEntry_s *nextEntry;
} sentenceGroupEntry_s;
