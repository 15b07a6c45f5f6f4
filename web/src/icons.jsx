// Inline icons and flags: drawn here, so the pages load no image.

const line = {
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': 2,
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
};

// Sizes are given in pixels at the base text size and drawn in em, so that
// icons grow with the text.
const em = (px) => `${px / 14}em`;

function Svg({ size = 16, children, viewBox = '0 0 24 24', class: className }) {
  return (
    <svg
      class={className ? `icon ${className}` : 'icon'}
      width={em(size)}
      height={em(size)}
      viewBox={viewBox}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const Mark = (p) => (
  <Svg {...p} viewBox="0 0 32 32">
    <rect x="1" y="1" width="30" height="30" rx="8" fill="currentColor" />
    <circle cx="16" cy="17" r="8.5" fill="none" stroke="#fff" stroke-width="2.5" />
    <path d="M16 12.5V17l3 2" fill="none" stroke="#fff" stroke-width="2.5" stroke-linecap="round" />
    <path d="M13 5.5h6" stroke="#fff" stroke-width="2.5" stroke-linecap="round" />
  </Svg>
);

export const Dots = (p) => (
  <Svg {...p}>
    <circle cx="5" cy="12" r="1.8" fill="currentColor" />
    <circle cx="12" cy="12" r="1.8" fill="currentColor" />
    <circle cx="19" cy="12" r="1.8" fill="currentColor" />
  </Svg>
);

export const Chevron = ({ open, ...p }) => (
  <Svg {...p} class={open ? 'chevron open' : 'chevron'}>
    <path {...line} d="M9 6l6 6-6 6" />
  </Svg>
);

export const Play = (p) => (
  <Svg {...p}>
    <path d="M8 5.5v13l10.5-6.5z" fill="currentColor" />
  </Svg>
);

export const Stop = (p) => (
  <Svg {...p}>
    <rect x="6.5" y="6.5" width="11" height="11" rx="2" fill="currentColor" />
  </Svg>
);

export const Check = (p) => (
  <Svg {...p}>
    <path {...line} d="M5 12.5l4.5 4.5L19 7.5" />
  </Svg>
);

export const Download = (p) => (
  <Svg {...p}>
    <path {...line} d="M12 4v11M7 10.5l5 5 5-5M5 20h14" />
  </Svg>
);

export const Plus = (p) => (
  <Svg {...p}>
    <path {...line} d="M12 5v14M5 12h14" />
  </Svg>
);

export const Refresh = (p) => (
  <Svg {...p}>
    <path {...line} d="M20 11a8 8 0 1 0-2.3 5.7M20 5v6h-6" />
  </Svg>
);

export const Search = (p) => (
  <Svg {...p}>
    <circle {...line} cx="11" cy="11" r="6.5" />
    <path {...line} d="M16 16l4 4" />
  </Svg>
);

export const Warning = (p) => (
  <Svg {...p}>
    <path {...line} d="M12 4l9 16H3z" />
    <path {...line} d="M12 10v4.5M12 17.5v.1" />
  </Svg>
);

const flagFrame = (
  <rect x="0.5" y="0.5" width="29" height="19" fill="none" stroke="rgba(0,0,0,.28)" />
);

function FlagSvg({ children, label }) {
  return (
    <svg
      class="flag"
      width={em(21)}
      height={em(14)}
      viewBox="0 0 30 20"
      aria-hidden="true"
      focusable="false"
      data-flag={label}
    >
      {children}
      {flagFrame}
    </svg>
  );
}

const France = () => (
  <FlagSvg label="fr">
    <rect width="10" height="20" fill="#0055a4" />
    <rect x="10" width="10" height="20" fill="#fff" />
    <rect x="20" width="10" height="20" fill="#ef4135" />
  </FlagSvg>
);

const UnitedKingdom = () => (
  <FlagSvg label="en">
    <rect width="30" height="20" fill="#012169" />
    <path d="M0 0L30 20M30 0L0 20" stroke="#fff" stroke-width="4" />
    <path d="M0 0L30 20M30 0L0 20" stroke="#c8102e" stroke-width="1.4" />
    <path d="M15 0v20M0 10h30" stroke="#fff" stroke-width="6" />
    <path d="M15 0v20M0 10h30" stroke="#c8102e" stroke-width="3.4" />
  </FlagSvg>
);

// The trigrams are drawn as short bars; at this size their gaps do not show.
const trigram = (x, y, angle) => (
  <g transform={`rotate(${angle} ${x} ${y})`} fill="#000">
    <rect x={x - 1.6} y={y - 2.2} width="3.2" height="0.9" />
    <rect x={x - 1.6} y={y - 0.45} width="3.2" height="0.9" />
    <rect x={x - 1.6} y={y + 1.3} width="3.2" height="0.9" />
  </g>
);

const SouthKorea = () => (
  <FlagSvg label="ko">
    <rect width="30" height="20" fill="#fff" />
    <g transform="rotate(33.7 15 10)">
      <path d="M10 10a5 5 0 0 1 10 0a2.5 2.5 0 0 1-5 0a2.5 2.5 0 0 0-5 0z" fill="#cd2e3a" />
      <path d="M10 10a2.5 2.5 0 0 0 5 0a2.5 2.5 0 0 1 5 0a5 5 0 0 1-10 0z" fill="#0047a0" />
    </g>
    {trigram(6.2, 4.6, -56.3)}
    {trigram(23.8, 15.4, -56.3)}
    {trigram(23.8, 4.6, 56.3)}
    {trigram(6.2, 15.4, 56.3)}
  </FlagSvg>
);

const Japan = () => (
  <FlagSvg label="ja">
    <rect width="30" height="20" fill="#fff" />
    <circle cx="15" cy="10" r="6" fill="#bc002d" />
  </FlagSvg>
);

/** The small flag of a language's country. */
export function Flag({ language }) {
  if (language === 'en') return <UnitedKingdom />;
  if (language === 'ko') return <SouthKorea />;
  if (language === 'ja') return <Japan />;
  return <France />;
}
